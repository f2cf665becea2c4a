#pragma once

#include "shell/SourceList.h"

#include <QAbstractListModel>
#include <QIcon>
#include <QTimer>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ikm::app {

// The rows of the main window's file list: a status icon and the path of
// each source. Implements the list's view; the batch worker's calls are
// queued and applied on this object's thread in the order they were made,
// and a call made on this thread first applies what is still queued, so
// the order holds across threads too.
class SourceListModel : public QAbstractListModel, public shell::SourceListView
{
    Q_OBJECT
public:
    enum Role { StatusRole = Qt::UserRole + 1, TagRole, ReasonRole };

    explicit SourceListModel(QObject* parent = nullptr);
    ~SourceListModel() override;

    // The list whose blink step the timer drives; set once, before use.
    void setList(shell::SourceList* list) { m_list = list; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    shell::RowStatus statusAt(int row) const;
    QString pathAt(int row) const;
    QString reasonAt(int row) const;
    int selectedRow() const { return m_selected; }
    int doneCount() const;
    int failedCount() const;
    bool blinking() const { return m_blinkTimer.isActive(); }

    // Runs `work` on this object's thread after every call queued so far.
    void post(std::function<void()> work);
    // Keeps the reason of a failed file for the row's tooltip; cleared when
    // the row becomes ready again.
    void setRowReason(quint32 tag, const QString& reason);

    // shell::SourceListView
    void rowAppended(int row, const shell::SrcFileInfo& info) override;
    void rowRemoved(int row) override;
    void rowPathShown(int row, const QString& path) override;
    void rowSelected(int row) override;
    void rowStatusShown(int row, shell::RowStatus status) override;
    void startBlinkTimer() override;
    void stopBlinkTimer() override;
    void setCommandEnabled(Command command, bool enabled) override;
    void setTemplatePanelVisible(bool visible) override;

    static QIcon statusIcon(shell::RowStatus status);
    static QString statusText(shell::RowStatus status);

signals:
    void selectedRowChanged(int row);
    void commandEnabledChanged(ikm::shell::SourceListView::Command command, bool enabled);
    void templatePanelVisibleChanged(bool visible);
    // A row's status or reason changed (also for rows added or removed).
    void statusesChanged();

private:
    struct Row
    {
        quint32 tag = 0;
        QString path;
        shell::RowStatus status = shell::RowStatus::Ready;
        QString reason;
    };

    void enqueue(std::function<void()> work);
    void drain();
    int rowOfTag(quint32 tag) const;

    shell::SourceList* m_list = nullptr;
    std::vector<Row> m_rows;
    int m_selected = -1;
    QTimer m_blinkTimer;

    std::mutex m_queueMutex;
    std::deque<std::function<void()>> m_queue;
    bool m_drainPosted = false;
};

} // namespace ikm::app
