#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace ikm::shell {

// One source PDF of the list.
struct SrcFileInfo
{
    quint32 tag = 0;       // unique within the process, also the row's tag
    QString path;          // as the user chose it
    QString pageImagePath; // where the rasterised first page goes ("<folder>/<n>.png")
};

enum class RowStatus { Ready, Doing, Done, Failed };

// The view of the list: rows, statuses and toolbar commands. The main window
// implements it. Calls come from the thread that changed the list, which is
// the batch worker for selection, status and button changes; a widget
// implementation must hand them to its own thread (queued) and must not
// call back into the list synchronously from another thread.
class SourceListView
{
public:
    virtual ~SourceListView() = default;

    virtual void rowAppended(int row, const SrcFileInfo& info) = 0;
    virtual void rowRemoved(int row) = 0;
    virtual void rowPathShown(int row, const QString& path) = 0;
    virtual void rowSelected(int row) = 0; // -1: no row selected
    virtual void rowStatusShown(int row, RowStatus status) = 0;

    // The blink timer (600 ms); each tick calls SourceList::SetStatusLabelDoingImg.
    virtual void startBlinkTimer() = 0;
    virtual void stopBlinkTimer() = 0;

    enum class Command { AddFile, Remove, Preview, Processing, Stop, ResizeSetting, Preference };
    virtual void setCommandEnabled(Command command, bool enabled) = 0;
    virtual void setTemplatePanelVisible(bool visible) = 0;
};

// The ordered list of sources that the next batch run watermarks, with the
// selection that the run and the preview use as their cursor, each row's
// status, and the toolbar state that follows them. Thread-safe: the batch
// worker moves the cursor and sets statuses while the user adds files.
class SourceList
{
public:
    // `pageImageFolder` holds the first-page images; created when missing.
    explicit SourceList(SourceListView& view, QString pageImageFolder);
    ~SourceList();
    SourceList(const SourceList&) = delete;
    SourceList& operator=(const SourceList&) = delete;

    void AddNewFileItem(const QString& path);
    // Exact, case-sensitive comparison.
    bool FileExistInFileList(const QString& path) const;
    // AddNewFileItem for every path not yet listed, in order, then UpdateUIOnFilelist.
    // Returns how many were added.
    int addFiles(const QStringList& paths);
    void RemoveSelectedFileListItem();

    void SelectFileListItem(int index);
    int selectedIndex() const;
    QString GetCurSelectedFilePathName() const;
    // Selects the row after the selection (row 0 when none) and returns its
    // path; "" and no change when there is no such row.
    QString GetNextFilePathName();
    QString GetPrevFilePathName();
    void GetSourceFiles(QStringList& paths, int& selectedIndex) const;
    std::optional<SrcFileInfo> GetFileInfoFromArrayByTag(quint32 tag) const;
    void UpdateFileListItemPath(quint32 tag, const QString& path);
    int count() const;
    RowStatus status(int row) const;

    void ResetStatusLabelReadyImg();
    // Starts the blinking of the selected row, which keeps it until
    // StopStatusDoingTimer even when the user selects another row meanwhile.
    void StartStatusDoingTimer();
    void SetStatusLabelDoingImg();
    // Tag of the row between StartStatusDoingTimer and StopStatusDoingTimer;
    // 0 otherwise.
    quint32 processingTag() const;
    void StopStatusDoingTimer(int result);
    void SetStatusLabelFinishedImg(int result);

    // While a run is active the refresh leaves remove, preview and process
    // disabled, so adding a file cannot re-enable them.
    void UpdateUIOnFilelist();
    void setRunActive(bool active);
    void SetAddFileBtnState(bool on);
    void SetRemoveBtnState(bool on);
    void SetPreviewBtnState(bool on);
    void SetProcessingBtnState(bool on);
    void SetStopBtnState(bool on);
    void SetResizeSettingBtnState(bool on);
    void SetPreferenceBtnState(bool on);

private:
    struct Row
    {
        SrcFileInfo info;
        RowStatus status = RowStatus::Ready;
    };
    int rowOfTag(quint32 tag) const; // -1 when absent
    void setStatus(int row, RowStatus status);
    void showStatus(int row, RowStatus status);

    SourceListView& m_view;
    QString m_pageImageFolder;
    // Recursive: a view on the same thread may call back while notified.
    mutable std::recursive_mutex m_mutex;
    std::vector<Row> m_rows;
    int m_selected = -1;
    quint32 m_blinkTag = 0; // the row being processed; 0 when none
    bool m_blinkToggle = true;
    bool m_runActive = false;
};

} // namespace ikm::shell
