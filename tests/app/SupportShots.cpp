#include "SupportShots.h"

#include "app/CLangsTranslator.h"
#include "support/Langs.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace ikm::test {

void useLanguage(const QString& lang)
{
    support::CLangs::setLangFolder(QStringLiteral(IKM_SOURCE_DIR "/locales"));
    support::CLangs::m_curLangID = lang;
    if (QCoreApplication::instance() != nullptr) {
        app::installTranslators(*QCoreApplication::instance());
    }
}

QString saveScreenshot(QWidget* window, const QString& name, const QString& lang)
{
    const QString dir = QStringLiteral(IKM_SCREENSHOT_DIR);
    if (!QDir().mkpath(dir)) {
        return QString();
    }
    QCoreApplication::processEvents();
    const QPixmap shot = window->grab();
    const QString scale = shot.devicePixelRatio() > 1.0 ? QStringLiteral("@2x") : QString();
    const QString file = QStringLiteral("%1/%2-%3%4.png").arg(dir, name, lang, scale);
    return shot.save(file) ? file : QString();
}

} // namespace ikm::test
