#pragma once

// Stand-ins for the message window, the name-input window and the menu-file
// reader while their implementations are not on this branch yet. Weak, so
// the real ones win as soon as they are linked in. They follow the test
// hooks documented in the headers. Remove this file once they are merged.

#include "app/CAboutDlgUI.h"
#include "app/CMsgWnd.h"
#include "app/CNewTemplateUI.h"
#include "app/COutputPreviewUI.h"
#include "app/CPreferenceDlgUI.h"
#include "app/CQuickStartDlgUI.h"
#include "app/MenuFile.h"

#include <QMenu>

#define IKM_WEAK __attribute__((weak))

namespace ikm::app::stubs {
inline QList<unsigned> g_answers;
inline QStringList g_messages;
inline QList<std::optional<QString>> g_inputs;
inline QStringList g_refusals;
inline QString g_content;
} // namespace ikm::app::stubs

// The library's meta-object code refers to the destructors of every window
// declared so far; the forms are empty here since nothing builds them.
namespace Ui {
class CAboutDlgUI
{
};
class CMsgWnd
{
};
class CNewTemplateUI
{
};
class COutputPreviewUI
{
};
class CPreferenceDlgUI
{
};
class CQuickStartDlgUI
{
};
} // namespace Ui

namespace ikm::app {

IKM_WEAK CAboutDlgUI::~CAboutDlgUI() = default;
IKM_WEAK CMsgWnd::~CMsgWnd() = default;
IKM_WEAK CNewTemplateUI::~CNewTemplateUI() = default;
IKM_WEAK COutputPreviewUI::~COutputPreviewUI() = default;
IKM_WEAK CPreferenceDlgUI::~CPreferenceDlgUI() = default;
IKM_WEAK CQuickStartDlgUI::~CQuickStartDlgUI() = default;

IKM_WEAK unsigned CMsgWnd::MessageBox(QWidget*, const QString& title, const QString& message,
                                      bool showCancel)
{
    stubs::g_messages << title + QLatin1Char('|') + message;
    if (stubs::g_answers.isEmpty()) {
        return showCancel ? 0 : 1;
    }
    return stubs::g_answers.takeFirst();
}
IKM_WEAK void CMsgWnd::setNextAnswers(const QList<unsigned>& answers)
{
    stubs::g_answers = answers;
}
IKM_WEAK QStringList CMsgWnd::shownMessages()
{
    return stubs::g_messages;
}
IKM_WEAK void CMsgWnd::clearTestHooks()
{
    stubs::g_answers.clear();
    stubs::g_messages.clear();
}

IKM_WEAK unsigned CNewTemplateUI::NewWnd(QWidget*, const QString&, const QString&, const QString&,
                                         const QStringList& takenNames, bool, Validator validator)
{
    if (stubs::g_inputs.isEmpty()) {
        return 2;
    }
    const std::optional<QString> input = stubs::g_inputs.takeFirst();
    if (!input) {
        return 2;
    }
    const QString name = input->trimmed();
    QString reason;
    if (name.isEmpty()) {
        reason = QStringLiteral("name is empty");
    } else if (takenNames.contains(name)) {
        reason = QStringLiteral("name already exists");
    } else if (validator) {
        reason = validator(name);
    }
    if (!reason.isEmpty()) {
        stubs::g_refusals << reason;
        return 2;
    }
    stubs::g_content = name;
    return 1;
}
IKM_WEAK QString CNewTemplateUI::GetInputedNewContent()
{
    return stubs::g_content;
}
IKM_WEAK void CNewTemplateUI::setNextInputs(const QList<std::optional<QString>>& inputs)
{
    stubs::g_inputs = inputs;
}
IKM_WEAK QStringList CNewTemplateUI::refusals()
{
    return stubs::g_refusals;
}
IKM_WEAK void CNewTemplateUI::clearTestHooks()
{
    stubs::g_inputs.clear();
    stubs::g_refusals.clear();
}

IKM_WEAK QMenu* loadMenuFile(const QString&, QWidget* parent)
{
    return new QMenu(parent);
}

} // namespace ikm::app
