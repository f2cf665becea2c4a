/*
 * Shows the first page of each PDF source, one at a time, in a modal window. moveTo updates the
 * buttons, the file label and the canvas message, then requestPreview gives the request a new id
 * and hands it to PreviewMaker. The maker's callback arrives on its own thread and is queued onto
 * the window's thread, where onPreviewReady drops any result whose id is no longer current. The
 * file-wide g_last* values outlive every window and decide whether the maker clears its preview
 * folder first. The maker must be reset before the window's members go away, and done cancels any
 * page still being made.
 */
#include "app/COutputPreviewUI.h"

#include "ui_COutputPreviewUI.h"

#include "app/Ids.h"
#include "app/PreviewCanvas.h"
#include "app/PreviewMaker.h"
#include "engine/Previews.h"

#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

namespace ikm::app {

namespace {

// Template of the previous preview window; previews of another template
// must not be shown from the cache. The name is compared too: after a
// template is removed, another one takes its index.
int g_lastTemplateIndex = COutputPreviewUI::kNoTemplateIndex;
QString g_lastTemplateName;

// The theme icon is used when the icon theme has that name; otherwise the style's standard pixmap
// is used.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget)
{
    return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

} // namespace

int COutputPreviewUI::lastTemplateIndex()
{
    return g_lastTemplateIndex;
}

COutputPreviewUI::COutputPreviewUI(QWidget* parent, const AppEnv& env, QList<PreviewSource> sources,
                                   int selectedIndex, int templateIndex, QString templateName)
    : QDialog(parent), m_ui(std::make_unique<Ui::COutputPreviewUI>()), m_sources(std::move(sources))
{
    m_ui->setupUi(this);
    // This runs after setupUi so that these texts replace the designer's.
    retranslate();
    m_ui->previous_btn->setIcon(themeIcon("go-previous", QStyle::SP_ArrowBack, this));
    m_ui->next_btn->setIcon(themeIcon("go-next", QStyle::SP_ArrowForward, this));
    m_ui->close_btn->setIcon(themeIcon("window-close", QStyle::SP_DialogCloseButton, this));

    // The file name is shortened to the label's width, which the layout
    // sets after the window's own resize.
    m_ui->file_label->installEventFilter(this);

    connect(m_ui->previous_btn, &QPushButton::clicked, this, &COutputPreviewUI::showPrevious);
    connect(m_ui->next_btn, &QPushButton::clicked, this, &COutputPreviewUI::showNext);
    connect(m_ui->close_btn, &QPushButton::clicked, this, &QDialog::reject);
    // Left and PageUp both go back. At the first source, showPrevious ignores them.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_PageUp)}) {
        connect(new QShortcut(key, this), &QShortcut::activated, this,
                &COutputPreviewUI::showPrevious);
    }
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_PageDown)}) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, &COutputPreviewUI::showNext);
    }

    // The page images of sources the list has not rasterised yet.
    for (PreviewSource& source : m_sources) {
        if (source.pageImagePath.isEmpty()) {
            // Each such source gets a fresh path from engine::newPageImagePath, and the maker is
            // asked to put the page there.
            source.pageImagePath = engine::newPageImagePath();
        }
    }

    PreviewSettings settings;
    settings.profileFolder = env.profileFolder;
    settings.templateFolder = env.templateFolder;
    settings.templateName = templateName;
    settings.programFolder = env.programFolder;
    settings.imageScaleFactor = env.imageScaleFactor;
    settings.dpiY = env.dpiY;
    // The folder is cleared when either value differs. A previous 2/"A" followed by 2/"B" clears
    // it, and 2/"A" again keeps the cache.
    settings.clearPreviewFolderFirst =
        templateIndex != g_lastTemplateIndex || templateName != g_lastTemplateName;
    // These are updated before any preview is made, so the next window compares with this one even
    // if it shows nothing.
    g_lastTemplateIndex = templateIndex;
    g_lastTemplateName = templateName;
    // The callback runs on the maker's thread. Posting through invokeMethod with this window as
    // context runs onPreviewReady on the window's thread, with the result moved into the lambda.
    m_maker = std::make_unique<PreviewMaker>(std::move(settings), [this](PreviewResult result) {
        // On the maker's thread; the maker is gone before this window is.
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)] { onPreviewReady(result); },
            Qt::QueuedConnection);
    });

    resize(initialSize());
    // An out-of-range selection falls back to 0. With no sources, moveTo shows the "no file"
    // message and requests nothing.
    m_index = (selectedIndex >= 0 && selectedIndex < sourceCount()) ? selectedIndex : 0;
    moveTo(m_index);
}

COutputPreviewUI::~COutputPreviewUI()
{
    // First, so that no result is posted to a window being destroyed.
    m_maker.reset();
}

QSize COutputPreviewUI::initialSize() const
{
    // A page is tall: most of the screen's height, a portrait width.
    QSize size = sizeHint();
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen()) {
        const QRect available = screen->availableGeometry();
        // With a 1000-pixel-high available area this gives 850, so the window is at least 637 by
        // 850, then bounded by the available size.
        const int height = available.height() * 85 / 100;
        size = size.expandedTo(QSize(height * 3 / 4, height));
        size = size.boundedTo(available.size());
    }
    // The minimum size hint wins over the screen bound, so the window may exceed a very small
    // screen.
    return size.expandedTo(minimumSizeHint());
}

PreviewCanvas* COutputPreviewUI::canvas() const
{
    return m_ui->pic_ctl;
}

void COutputPreviewUI::retranslate()
{
    setWindowTitle(IDS("Preview Window"));
    m_ui->pic_ctl->setAccessibleName(IDS("Preview picture"));
    m_ui->previous_btn->setText(IDS("&Previous"));
    m_ui->previous_btn->setToolTip(IDS("Show the previous file"));
    m_ui->next_btn->setText(IDS("&Next"));
    m_ui->next_btn->setToolTip(IDS("Show the next file"));
    m_ui->close_btn->setText(IDS("&Close"));
}

void COutputPreviewUI::showPrevious()
{
    if (m_index > 0) {
        moveTo(m_index - 1);
    }
}

void COutputPreviewUI::showNext()
{
    if (m_index + 1 < sourceCount()) {
        moveTo(m_index + 1);
    }
}

void COutputPreviewUI::moveTo(int index)
{
    m_index = index;
    updateButtons();
    updateFileLabel();
    // With no sources nothing is requested and m_sources is never indexed.
    if (m_sources.isEmpty()) {
        m_loading = false;
        m_ui->pic_ctl->showMessage(IDS("There is no file to preview."));
        updatePictureDescription();
        return;
    }
    m_ui->pic_ctl->showMessage(IDS("Loading..."));
    updatePictureDescription();
    requestPreview();
}

void COutputPreviewUI::updateButtons()
{
    const int last = sourceCount() - 1;
    // With one source, last is 0, so both buttons are off. With no sources, last is -1, so Next is
    // off too.
    m_ui->previous_btn->setEnabled(m_index > 0 && last > 0);
    m_ui->next_btn->setEnabled(m_index < last);
}

void COutputPreviewUI::updateFileLabel()
{
    QLabel* label = m_ui->file_label;
    if (m_sources.isEmpty()) {
        label->clear();
        updatePictureDescription();
        return;
    }
    const QString path = m_sources[m_index].path;
    const QString name = QFileInfo(path).fileName();
    const QString position = IDS("%1 of %2").arg(m_index + 1).arg(sourceCount());
    // A long name is shortened in its middle; the position always shows.
    const QFontMetrics metrics = label->fontMetrics();
    // room is the label's width left after " ()" and the position. With a 300-pixel label and a
    // 70-pixel suffix, the name gets 230 pixels. A negative room becomes 0, so only the position
    // is kept readable.
    const int room = label->width() - metrics.horizontalAdvance(QStringLiteral(" ()") + position);
    const QString shown = metrics.elidedText(name, Qt::ElideMiddle, qMax(room, 0));
    label->setText(QStringLiteral("%1 (%2)").arg(shown, position));
    // The tooltip and the accessible name use the full name, not the shortened one.
    const QString text = QStringLiteral("%1 (%2)").arg(name, position);
    label->setToolTip(path);
    label->setAccessibleName(text);
    updatePictureDescription();
}

void COutputPreviewUI::updatePictureDescription()
{
    // A screen reader names the file shown and, instead of a picture, the
    // message shown ("Loading...", a failure).
    QString description;
    if (!m_sources.isEmpty()) {
        description = QFileInfo(m_sources[m_index].path).fileName();
    }
    const QString message = m_ui->pic_ctl->message();
    if (!message.isEmpty()) {
        description =
            description.isEmpty() ? message : QStringLiteral("%1: %2").arg(description, message);
    }
    m_ui->pic_ctl->setAccessibleDescription(description);
}

void COutputPreviewUI::requestPreview()
{
    m_loading = true;
    // A new id for each request makes results of earlier, still running requests fail the check in
    // onPreviewReady.
    ++m_requestId;
    const PreviewSource& source = m_sources[m_index];
    m_maker->request(m_requestId, source.path, source.pageImagePath);
}

void COutputPreviewUI::onPreviewReady(const PreviewResult& result)
{
    if (result.requestId != m_requestId) {
        return; // the user has moved on
    }
    m_loading = false;
    // A null image is how the maker reports a failed page.
    const bool ok = !result.image.isNull();
    if (ok) {
        m_ui->pic_ctl->showImage(result.image);
    } else {
        m_ui->pic_ctl->showMessage(IDS("The preview could not be made."));
    }
    updatePictureDescription();
    // m_index is still the source requested, because any move would have changed m_requestId.
    emit previewFinished(m_index, ok);
}

void COutputPreviewUI::done(int result)
{
    // Nobody will look at a page still being made.
    m_maker->cancel();
    m_loading = false;
    QDialog::done(result);
}

bool COutputPreviewUI::eventFilter(QObject* watched, QEvent* event)
{
    // Each resize of the label shortens the name again to the new width.
    if (watched == m_ui->file_label && event->type() == QEvent::Resize) {
        updateFileLabel();
    }
    return QDialog::eventFilter(watched, event);
}

void COutputPreviewUI::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi restores the designer texts, so retranslate must follow it.
        // updateFileLabel rebuilds the translated "%1 of %2" text.
        m_ui->retranslateUi(this);
        retranslate();
        updateFileLabel();
    }
    QDialog::changeEvent(event);
}

} // namespace ikm::app

#include "moc_COutputPreviewUI.cpp"
