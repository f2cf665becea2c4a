/*
 * Helpers that let tests photograph windows and check their usability. saveScreenshot stores a
 * light and a dark picture of one window, using useLanguage to choose the translation beforehand.
 * The three checks each walk every descendant widget of a window, skip separate windows and
 * widgets hidden relative to it, and return one readable line per finding. Controls in these lines
 * are identified through describe. An empty result means the check found nothing.
 */
#include "SupportShots.h"

#include "app/CLangsTranslator.h"
#include "support/Langs.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPalette>
#include <QPixmap>
#include <QTabBar>
#include <QWidget>

namespace ikm::test {

QPalette darkPalette()
{
    // Fixed dark colours for every role. In the disabled group, the three text roles get the dim
    // grey so that disabled text stays distinguishable.
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x2d);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xee, 0xee, 0xee);
    const QColor dimText(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dimText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    p.setColor(QPalette::LinkVisited, QColor(0xb8, 0x8c, 0xe8));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, dimText);
    }
    return p;
}

namespace {

QString grabTo(QWidget* window, const QString& dir, const QString& stem)
{
    QCoreApplication::processEvents();
    const QPixmap shot = window->grab();
    const QString scale = shot.devicePixelRatio() > 1.0 ? QStringLiteral("@2x") : QString();
    const QString file = QStringLiteral("%1/%2%3.png").arg(dir, stem, scale);
    return shot.save(file) ? file : QString();
}

QString describe(const QWidget* w)
{
    // Example result: QPushButton okButton "OK" (80x30). Widgets other than labels and buttons get
    // empty quotes.
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        text = button->text();
    }
    return QStringLiteral("%1 %2 \"%3\" (%4x%5)")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text)
        .arg(w->width())
        .arg(w->height());
}

// The page of a scroll area may be larger than the part it shows.
bool isScrolledPage(const QWidget* w)
{
    // True only for the widget placed directly inside a scroll area's viewport.
    const QWidget* viewport = w->parentWidget();
    const auto* area = viewport != nullptr
                           ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget())
                           : nullptr;
    return area != nullptr && area->viewport() == viewport;
}

// A control whose whole text must show: buttons and labels that hold text
// and do not leave the size to the layout on purpose.
bool showsWholeText(const QWidget* w)
{
    // The clear button of a line edit is drawn as the edit's own part.
    if (qobject_cast<const QLineEdit*>(w->parentWidget()) != nullptr ||
        w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
        return false;
    }
    // A label counts when it has text. A button counts when it has text or an icon, since
    // minimumSizeHint covers both.
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return !label->text().isEmpty();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        return !button->text().isEmpty() || !button->icon().isNull();
    }
    return false;
}

} // namespace

void useLanguage(const QString& lang)
{
    // Translators are installed only when an application object exists; without one, only the
    // language id is stored.
    support::CLangs::setLangFolder(QStringLiteral(IKM_SOURCE_DIR "/locales"));
    support::CLangs::m_curLangID = lang;
    if (QCoreApplication::instance() != nullptr) {
        app::installTranslators(*QCoreApplication::instance());
    }
}

QString saveScreenshot(QWidget* window, const QString& name, const QString& lang)
{
    // A run on another simulated screen keeps its photographs apart.
    const QString dir =
        qEnvironmentVariable("IKM_SCREENSHOT_DIR", QStringLiteral(IKM_SCREENSHOT_DIR));
    if (!QDir().mkpath(dir)) {
        return QString();
    }
    // Example: name "main", lang "de" gives main-de.png and main-de-dark.png.
    const QString stem = QStringLiteral("%1-%2").arg(name, lang);
    const QString file = grabTo(window, dir, stem);

    // The current palette is kept so the window returns to its light look after the dark picture.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(darkPalette());
    const QString dark = grabTo(window, dir, stem + QStringLiteral("-dark"));
    QApplication::setPalette(light);
    // Lets the window repaint with the restored palette before the caller goes on.
    QCoreApplication::processEvents();
    // The light file's path is returned only when both pictures were saved, since an empty file
    // means the light picture failed.
    return dark.isEmpty() ? QString() : file;
}

QStringList unnamedControls(const QWidget* window)
{
    QStringList unnamed;
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // Only controls a keyboard user can reach with Tab are checked. A widget with a focus
        // proxy is skipped because the proxy receives the focus and is checked itself.
        if (w->isWindow() || !w->isVisibleTo(window) || !w->isEnabled() ||
            (w->focusPolicy() & Qt::TabFocus) == 0 || w->focusProxy() != nullptr) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        // A control is reported when it has no accessible interface or its accessible name is
        // blank.
        if (accessible == nullptr || accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            unnamed.append(describe(w));
        }
    }
    return unnamed;
}

namespace {

// The letter after a single '&' ("&&" shows an ampersand), lower case.
QChar mnemonicOf(const QString& text)
{
    // Trace for "Save && &Quit": at the first '&' of "&&" the next character is '&', so ++i steps
    // over the pair; the later "&Q" returns 'q'. A trailing '&' is never examined, because the
    // loop stops before the last character.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'&') {
            if (text[i + 1] != u'&') {
                return text[i + 1].toLower();
            }
            ++i;
        }
    }
    return QChar();
}

} // namespace

QStringList mnemonicClashes(const QWidget* window)
{
    // Texts are grouped by lower-case key letter. QMap keeps the keys sorted, so the clash lines
    // come out in letter order, e.g. "Alt+s: &Save, &Search".
    QMap<QChar, QStringList> owners;
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        if (w->isWindow() || !w->isVisibleTo(window)) {
            continue;
        }
        QStringList texts;
        // A label counts only with a buddy, because only then does its mnemonic move focus. Every
        // tab of a tab bar is counted.
        if (const auto* label = qobject_cast<const QLabel*>(w); label && label->buddy()) {
            texts.append(label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            texts.append(button->text());
        } else if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                texts.append(tabs->tabText(i));
            }
        }
        for (const QString& text : texts) {
            if (const QChar key = mnemonicOf(text); !key.isNull()) {
                owners[key].append(text);
            }
        }
    }
    QStringList clashes;
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        if (it.value().size() > 1) {
            clashes.append(
                QStringLiteral("Alt+%1: %2").arg(it.key(), it.value().join(QStringLiteral(", "))));
        }
    }
    return clashes;
}

QStringList layoutFaults(const QWidget* window)
{
    QStringList faults;
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        if (w->isWindow() || !w->isVisibleTo(window)) {
            continue;
        }
        // geometry is in parent coordinates, so it is compared with the parent's own rect. Scroll
        // area pages are exempt because they may be larger than the part they show.
        if (!isScrolledPage(w) && !w->parentWidget()->rect().contains(w->geometry())) {
            faults.append(describe(w) + QStringLiteral(" lies outside its parent"));
        }
        if (!showsWholeText(w)) {
            continue;
        }
        const auto* label = qobject_cast<const QLabel*>(w);
        // A wrapping label is cut when it is shorter than the height it needs at its current
        // width. The size-hint check below is skipped for it, because wrapping can make it
        // narrower than its single-line hint.
        if (label != nullptr && label->wordWrap()) {
            if (w->height() < w->heightForWidth(w->width())) {
                faults.append(describe(w) + QStringLiteral(" is cut at the bottom"));
            }
            continue;
        }
        const QSize needed = w->minimumSizeHint();
        // Other text controls are reported when they are narrower or lower than their minimum size
        // hint.
        if (w->width() < needed.width() || w->height() < needed.height()) {
            faults.append(describe(w) + QStringLiteral(" is smaller than its text needs"));
        }
    }
    return faults;
}

} // namespace ikm::test
