/*
 * Links the language catalogues to Qt's translation lookup. translate() ignores context,
 * disambiguation and plural count and asks only the catalogue's "STRING" section.
 * installTranslators() first removes and deletes the translators it installed on an earlier call,
 * then installs Qt's file for the language and finally the catalogue translator.
 */
#include "app/CLangsTranslator.h"

#include "support/Langs.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>

namespace ikm::app {

QString CLangsTranslator::translate(const char* /*context*/, const char* sourceText,
                                    const char* /*disambiguation*/, int /*n*/) const
{
    // A null source gets an empty answer, so Qt moves on to the next installed translator.
    if (sourceText == nullptr) {
        return QString();
    }
    const QString text = QString::fromUtf8(sourceText);
    // As IDS: texts of one or two characters are never looked up.
    if (text.size() <= 2) {
        return QString();
    }
    return support::CLangs::GetTranslatedString(QStringLiteral("STRING"), text);
}

bool installTranslators(QCoreApplication& app)
{
    // The statics outlive each call, so a second call finds and removes the previous pair. A
    // QPointer turns null if the translator was deleted elsewhere, and it is then skipped.
    static QPointer<QTranslator> s_qtTranslator;
    static QPointer<QTranslator> s_ownTranslator;
    for (QPointer<QTranslator>* installed : {&s_ownTranslator, &s_qtTranslator}) {
        if (*installed) {
            QCoreApplication::removeTranslator(*installed);
            delete installed->data();
        }
    }

    // Installed last, asked first: our catalogue may override Qt's wording.
    bool qtLoaded = false;
    // English loads no Qt file, so the function returns false for it.
    const QString lang = support::CLangs::GetLangID();
    if (lang != QLatin1String("en")) {
        auto* qt = new QTranslator(&app);
        qtLoaded = qt->load(QStringLiteral("qtbase_") + lang,
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        if (qtLoaded) {
            QCoreApplication::installTranslator(qt);
            s_qtTranslator = qt;
        } else {
            // A missing Qt file is neither installed nor kept, so only translators that loaded
            // stay in the chain.
            delete qt;
        }
    }
    auto* own = new CLangsTranslator(&app);
    QCoreApplication::installTranslator(own);
    s_ownTranslator = own;
    return qtLoaded;
}

} // namespace ikm::app
