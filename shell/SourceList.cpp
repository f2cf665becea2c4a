/*
 * Keeps the source rows (file info plus stored status) in a vector guarded by a recursive mutex
 * and reports every change to the SourceListView. The selection index doubles as the cursor of a
 * batch run: GetNextFilePathName advances it. StartStatusDoingTimer and StopStatusDoingTimer
 * bracket each file and pin the processed row by its tag in m_blinkTag. Because of that, later
 * clicks or removals cannot redirect its status. Public methods call each other while already
 * holding the lock, which the recursive mutex allows.
 */
#include "shell/SourceList.h"

#include "support/Utilities.h"

#include <QDateTime>

#include <atomic>

namespace ikm::shell {

namespace {

// Tags are handed out from 1, which leaves 0 free to mean "no row" in m_blinkTag and
// processingTag.
std::atomic<quint32> uStaticTagCount{1};
// Added to the clock so that files added within one second differ.
std::atomic<qint64> g_pageImageCounter{1001};

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

SourceList::SourceList(SourceListView& view, QString pageImageFolder)
    : m_view(view), m_pageImageFolder(std::move(pageImageFolder))
{
    support::CreateAllDirectories(m_pageImageFolder);
}

SourceList::~SourceList() = default;

void SourceList::AddNewFileItem(const QString& path)
{
    Lock lock(m_mutex);
    Row row;
    row.info.tag = uStaticTagCount++;
    row.info.path = path;
    // With the clock at S seconds, two files added in that second get the names S+1001 and S+1002.
    const qint64 number = QDateTime::currentSecsSinceEpoch() + g_pageImageCounter++;
    row.info.pageImagePath = QStringLiteral("%1/%2.png").arg(m_pageImageFolder).arg(number);
    m_rows.push_back(row);
    // The view is told the new row's index while the lock is still held.
    m_view.rowAppended(int(m_rows.size()) - 1, row.info);
}

bool SourceList::FileExistInFileList(const QString& path) const
{
    Lock lock(m_mutex);
    for (const Row& row : m_rows) {
        if (row.info.path == path) {
            return true;
        }
    }
    return false;
}

int SourceList::addFiles(const QStringList& paths)
{
    Lock lock(m_mutex);
    int added = 0;
    for (const QString& path : paths) {
        // Empty paths are skipped. Each path is checked against the rows added so far, so
        // ["a","a"] adds one row.
        if (!path.isEmpty() && !FileExistInFileList(path)) {
            AddNewFileItem(path);
            ++added;
        }
    }
    // The UI is refreshed once after the loop, even when nothing was added.
    UpdateUIOnFilelist();
    return added;
}

void SourceList::RemoveSelectedFileListItem()
{
    Lock lock(m_mutex);
    // With no selection, or with an index out of range, nothing is removed.
    if (m_selected < 0 || m_selected >= int(m_rows.size())) {
        return;
    }
    const int row = m_selected;
    m_rows.erase(m_rows.begin() + row);
    m_view.rowRemoved(row);
    // The row that followed now stands at the index; keeping the index
    // selected would silently move the selection to it.
    m_selected = -1;
    m_view.rowSelected(-1);
    UpdateUIOnFilelist();
}

void SourceList::SelectFileListItem(int index)
{
    Lock lock(m_mutex);
    // Any out-of-range index, -1 included, clears the selection; the view is told in every case.
    m_selected = (index >= 0 && index < int(m_rows.size())) ? index : -1;
    m_view.rowSelected(m_selected);
}

int SourceList::selectedIndex() const
{
    Lock lock(m_mutex);
    return m_selected;
}

QString SourceList::GetCurSelectedFilePathName() const
{
    Lock lock(m_mutex);
    // This relies on SelectFileListItem and RemoveSelectedFileListItem keeping m_selected either
    // -1 or in range.
    return m_selected >= 0 ? m_rows[size_t(m_selected)].info.path : QString();
}

QString SourceList::GetNextFilePathName()
{
    Lock lock(m_mutex);
    // With no selection (-1) the index becomes 0, so a walk that first selects -1 starts at the
    // top. At the last row it returns "", which ends the caller's loop.
    const int index = m_selected + 1;
    if (index >= int(m_rows.size())) {
        return QString();
    }
    SelectFileListItem(index);
    return m_rows[size_t(index)].info.path;
}

QString SourceList::GetPrevFilePathName()
{
    Lock lock(m_mutex);
    // At row 0, or with no selection, the index is negative and "" is returned.
    const int index = m_selected - 1;
    if (index < 0) {
        return QString();
    }
    SelectFileListItem(index);
    return m_rows[size_t(index)].info.path;
}

void SourceList::GetSourceFiles(QStringList& paths, int& selectedIndex) const
{
    Lock lock(m_mutex);
    paths.clear();
    for (const Row& row : m_rows) {
        paths.append(row.info.path);
    }
    // No selection is reported as 0, the same as the first row.
    selectedIndex = m_selected < 0 ? 0 : m_selected;
}

std::optional<SrcFileInfo> SourceList::GetFileInfoFromArrayByTag(quint32 tag) const
{
    Lock lock(m_mutex);
    const int row = rowOfTag(tag);
    if (row < 0) {
        return std::nullopt;
    }
    return m_rows[size_t(row)].info;
}

void SourceList::UpdateFileListItemPath(quint32 tag, const QString& path)
{
    Lock lock(m_mutex);
    const int row = rowOfTag(tag);
    if (row >= 0) {
        m_view.rowPathShown(row, path);
    }
}

int SourceList::count() const
{
    Lock lock(m_mutex);
    return int(m_rows.size());
}

RowStatus SourceList::status(int row) const
{
    Lock lock(m_mutex);
    // at() throws std::out_of_range for a bad row.
    return m_rows.at(size_t(row)).status;
}

void SourceList::ResetStatusLabelReadyImg()
{
    Lock lock(m_mutex);
    for (int row = 0; row < int(m_rows.size()); ++row) {
        setStatus(row, RowStatus::Ready);
    }
}

void SourceList::StartStatusDoingTimer()
{
    Lock lock(m_mutex);
    // Only the stored status becomes Doing here. The view shows it at the blink ticks, so with
    // nothing selected the tag is 0 and no row changes.
    m_blinkTag = m_selected >= 0 ? m_rows[size_t(m_selected)].info.tag : 0;
    m_blinkToggle = true;
    if (m_blinkTag != 0) {
        m_rows[size_t(m_selected)].status = RowStatus::Doing;
    }
    m_view.startBlinkTimer();
}

void SourceList::SetStatusLabelDoingImg()
{
    Lock lock(m_mutex);
    const int row = rowOfTag(m_blinkTag);
    if (row < 0) {
        return;
    }
    // Ticks alternate only the shown status, between Doing and Ready, and leave the stored one
    // alone. The lookup by tag follows the row when rows above it are removed. Once the row itself
    // is removed, ticks do nothing.
    showStatus(row, m_blinkToggle ? RowStatus::Doing : RowStatus::Ready);
    m_blinkToggle = !m_blinkToggle;
}

quint32 SourceList::processingTag() const
{
    Lock lock(m_mutex);
    return m_blinkTag;
}

void SourceList::StopStatusDoingTimer(int result)
{
    Lock lock(m_mutex);
    m_view.stopBlinkTimer();
    // This must run before m_blinkTag is cleared, because the finished status finds its row
    // through that tag.
    SetStatusLabelFinishedImg(result);
    m_blinkTag = 0;
}

void SourceList::SetStatusLabelFinishedImg(int result)
{
    Lock lock(m_mutex);
    // The row being processed, not whichever row the user has clicked since.
    const int row = m_blinkTag != 0 ? rowOfTag(m_blinkTag) : m_selected;
    // If the processed row was removed meanwhile, no status is set.
    if (row >= 0) {
        setStatus(row, result == 0 ? RowStatus::Done : RowStatus::Failed);
    }
}

void SourceList::UpdateUIOnFilelist()
{
    Lock lock(m_mutex);
    const bool any = !m_rows.empty();
    // The template panel's visibility follows the row count even during a run.
    if (!m_runActive) {
        SetRemoveBtnState(any);
        SetPreviewBtnState(any);
        SetProcessingBtnState(any);
    }
    m_view.setTemplatePanelVisible(any);
}

void SourceList::setRunActive(bool active)
{
    Lock lock(m_mutex);
    m_runActive = active;
}

void SourceList::SetAddFileBtnState(bool on)
{
    m_view.setCommandEnabled(SourceListView::Command::AddFile, on);
}

void SourceList::SetRemoveBtnState(bool on)
{
    m_view.setCommandEnabled(SourceListView::Command::Remove, on);
}

void SourceList::SetPreviewBtnState(bool on)
{
    m_view.setCommandEnabled(SourceListView::Command::Preview, on);
}

void SourceList::SetProcessingBtnState(bool on)
{
    m_view.setCommandEnabled(SourceListView::Command::Processing, on);
}

void SourceList::SetStopBtnState(bool on)
{
    m_view.setCommandEnabled(SourceListView::Command::Stop, on);
}

void SourceList::SetResizeSettingBtnState(bool on)
{
    m_view.setCommandEnabled(SourceListView::Command::ResizeSetting, on);
}

void SourceList::SetPreferenceBtnState(bool on)
{
    m_view.setCommandEnabled(SourceListView::Command::Preference, on);
}

int SourceList::rowOfTag(quint32 tag) const
{
    // A linear scan that returns the first row with a matching tag.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].info.tag == tag) {
            return int(i);
        }
    }
    return -1;
}

void SourceList::setStatus(int row, RowStatus status)
{
    // setStatus stores and shows a status; showStatus only shows it, which is what the blinking
    // needs.
    m_rows[size_t(row)].status = status;
    showStatus(row, status);
}

void SourceList::showStatus(int row, RowStatus status)
{
    m_view.rowStatusShown(row, status);
}

} // namespace ikm::shell
