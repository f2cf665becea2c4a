// Minimal stand-ins for the small windows, the menu reader and the update
// check while their own implementations are on their way; this file goes
// once they are in.
#include "app/CAboutDlgUI.h"
#include "app/CMsgWnd.h"
#include "app/CNewTemplateUI.h"
#include "app/COutputPreviewUI.h"
#include "app/CPreferenceDlgUI.h"
#include "app/CQuickStartDlgUI.h"
#include "app/Ids.h"
#include "app/MenuFile.h"
#include "shell/UpdateCheck.h"
#include "support/IniFile.h"
#include "support/Version.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QAction>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QXmlStreamReader>

namespace Ui {
class CMsgWnd
{
};
class CNewTemplateUI
{
};
class CAboutDlgUI
{
};
class CQuickStartDlgUI
{
};
class CPreferenceDlgUI
{
};
class COutputPreviewUI
{
};
} // namespace Ui

namespace ikm::app {

namespace {
QList<unsigned> g_answers;
QStringList g_shown;
QList<std::optional<QString>> g_inputs;
QStringList g_refusals;
QString g_inputed;
} // namespace

CMsgWnd::CMsgWnd(QWidget* parent, bool showCancel) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("msg_label"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(
        showCancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CMsgWnd::~CMsgWnd() = default;

void CMsgWnd::SetTitle(const QString& text)
{
    if (!text.isEmpty()) {
        setWindowTitle(text);
    }
}

void CMsgWnd::SetMsg(const QString& text)
{
    if (!text.isEmpty()) {
        findChild<QLabel*>(QStringLiteral("msg_label"))->setText(text);
    }
}

unsigned CMsgWnd::MessageBox(QWidget* parent, const QString& title, const QString& message,
                             bool showCancel)
{
    if (!g_answers.isEmpty()) {
        g_shown.append(title + QLatin1Char('|') + message);
        return g_answers.takeFirst();
    }
    CMsgWnd wnd(parent, showCancel);
    wnd.SetTitle(title);
    wnd.SetMsg(message);
    return wnd.exec() == QDialog::Accepted ? 1 : 0;
}

void CMsgWnd::setNextAnswers(const QList<unsigned>& answers)
{
    g_answers = answers;
}

QStringList CMsgWnd::shownMessages()
{
    return g_shown;
}

void CMsgWnd::clearTestHooks()
{
    g_answers.clear();
    g_shown.clear();
}

CNewTemplateUI::CNewTemplateUI(QWidget* parent, const QString& title, const QString& contentLabel,
                               const QString& oldContent, QStringList takenNames, bool showCancel,
                               Validator validator)
    : QDialog(parent), m_takenNames(std::move(takenNames)), m_validator(std::move(validator))
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(contentLabel, this));
    auto* edit = new QLineEdit(oldContent, this);
    edit->setObjectName(QStringLiteral("content_edit"));
    layout->addWidget(edit);
    auto* reason = new QLabel(this);
    layout->addWidget(reason);
    auto* buttons = new QDialogButtonBox(
        showCancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, edit, reason] {
        const QString refused = refusalFor(edit->text());
        reason->setText(refused);
        if (refused.isEmpty()) {
            g_inputed = edit->text().trimmed();
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CNewTemplateUI::~CNewTemplateUI() = default;

QString CNewTemplateUI::refusalFor(const QString& text) const
{
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        return IDS("name is empty");
    }
    if (NameExist(name)) {
        return IDS("name already exists");
    }
    return m_validator ? m_validator(name) : QString();
}

bool CNewTemplateUI::NameExist(const QString& name) const
{
    return m_takenNames.contains(name);
}

unsigned CNewTemplateUI::NewWnd(QWidget* parent, const QString& title, const QString& contentLabel,
                                const QString& oldContent, const QStringList& takenNames,
                                bool showCancel, Validator validator)
{
    CNewTemplateUI wnd(parent, title, contentLabel, oldContent, takenNames, showCancel,
                       std::move(validator));
    if (!g_inputs.isEmpty()) {
        const std::optional<QString> input = g_inputs.takeFirst();
        if (!input) {
            return 2;
        }
        const QString refused = wnd.refusalFor(*input);
        if (!refused.isEmpty()) {
            g_refusals.append(refused);
            return 2;
        }
        g_inputed = input->trimmed();
        return 1;
    }
    return wnd.exec() == QDialog::Accepted ? 1 : 2;
}

QString CNewTemplateUI::GetInputedNewContent()
{
    return g_inputed;
}

void CNewTemplateUI::setNextInputs(const QList<std::optional<QString>>& inputs)
{
    g_inputs = inputs;
}

QStringList CNewTemplateUI::refusals()
{
    return g_refusals;
}

void CNewTemplateUI::clearTestHooks()
{
    g_inputs.clear();
    g_refusals.clear();
}

CAboutDlgUI::CAboutDlgUI(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CAboutDlgUI"));
}
CAboutDlgUI::~CAboutDlgUI() = default;

CQuickStartDlgUI::CQuickStartDlgUI(QWidget* parent, QString profileFolder)
    : QDialog(parent), m_profileFolder(std::move(profileFolder))
{
    setObjectName(QStringLiteral("CQuickStartDlgUI"));
}
CQuickStartDlgUI::~CQuickStartDlgUI() = default;

CPreferenceDlgUI::CPreferenceDlgUI(QWidget* parent, QString profileFolder)
    : QDialog(parent), m_profileFolder(std::move(profileFolder))
{
    setObjectName(QStringLiteral("CPreferenceDlgUI"));
}
CPreferenceDlgUI::~CPreferenceDlgUI() = default;

COutputPreviewUI::COutputPreviewUI(QWidget* parent, const AppEnv& /*env*/,
                                   QList<PreviewSource> sources, int selectedIndex,
                                   int templateIndex, QString templateName)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("COutputPreviewUI"));
    setProperty("sourceCount", int(sources.size()));
    setProperty("selectedIndex", selectedIndex);
    setProperty("templateIndex", templateIndex);
    setProperty("templateName", templateName);
}
COutputPreviewUI::~COutputPreviewUI() = default;

namespace {

void readMenu(QXmlStreamReader& xml, QMenu* menu)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Separator")) {
            menu->addSeparator();
            xml.skipCurrentElement();
            continue;
        }
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        const QString text = IDS(xml.attributes().value(QLatin1String("text")).toUtf8().constData());
        auto* sub = new QMenu(text, menu);
        readMenu(xml, sub);
        if (sub->actions().isEmpty()) {
            delete sub;
            QAction* action = menu->addAction(text);
            action->setObjectName(name);
        } else {
            sub->setObjectName(name);
            sub->menuAction()->setObjectName(name);
            menu->addMenu(sub);
        }
    }
}

} // namespace

QMenu* loadMenuFile(const QString& path, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return menu;
    }
    QXmlStreamReader xml(&file);
    if (xml.readNextStartElement()) {
        readMenu(xml, menu);
    }
    return menu;
}

} // namespace ikm::app

namespace ikm::shell {

ProductVersion GetProductVersion()
{
    const QStringList parts = support::programVersion().split(QLatin1Char('.'));
    ProductVersion v;
    v.major = parts.value(0).toInt();
    v.minor = parts.value(1).toInt();
    v.build = parts.value(2).toInt();
    return v;
}

bool isNewerVersion(const ProductVersion& server, const ProductVersion& running)
{
    if (server.major != running.major) {
        return server.major > running.major;
    }
    if (server.minor != running.minor) {
        return server.minor > running.minor;
    }
    return server.build > running.build;
}

QString versionFileUrl(const QString& builtInUrl)
{
    const QString env = qEnvironmentVariable("INKMARK_UPDATE_URL");
    return env.isEmpty() ? builtInUrl : env;
}

UpdateCheck::UpdateCheck(QString url, QString localCopyPath, ProductVersion running,
                         QObject* parent)
    : QObject(parent)
{
    auto* manager = new QNetworkAccessManager(this);
    manager->setObjectName(QStringLiteral("update_network"));
    setProperty("url", url);
    setProperty("localCopy", localCopyPath);
    setProperty("running",
                QVariantList{running.major, running.minor, running.build});
}

void UpdateCheck::start(bool userStarted)
{
    auto* manager = findChild<QNetworkAccessManager*>(QStringLiteral("update_network"));
    for (QNetworkReply* old : manager->findChildren<QNetworkReply*>()) {
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    QNetworkRequest request(QUrl(property("url").toString()));
    request.setTransferTimeout(15000);
    QNetworkReply* reply = manager->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, userStarted] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            if (userStarted) {
                emit checkFailed();
            }
            return;
        }
        const QString local = property("localCopy").toString();
        QSaveFile out(local);
        if (!out.open(QIODevice::WriteOnly) || out.write(reply->readAll()) < 0 || !out.commit()) {
            if (userStarted) {
                emit checkFailed();
            }
            return;
        }
        support::IniFile ini(local);
        const QString section = QStringLiteral("Gerneral");
        ProductVersion server;
        server.major = ini.readInt(section, QStringLiteral("major_version"), 0);
        server.minor = ini.readInt(section, QStringLiteral("minor_version"), 0);
        server.build = ini.readInt(section, QStringLiteral("build"), 0);
        const QVariantList r = property("running").toList();
        const ProductVersion running{r.value(0).toInt(), r.value(1).toInt(), r.value(2).toInt()};
        if (isNewerVersion(server, running)) {
            emit newVersion(server.major, server.minor, server.build);
        } else if (userStarted) {
            emit noNewVersion(server.major, server.minor, server.build);
        }
    });
}

} // namespace ikm::shell
