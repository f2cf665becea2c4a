/*
 * A list model of source files whose change methods may be called from any thread. Each change
 * method wraps its work in a closure, and enqueue() runs the closures on the model's own thread in
 * call order. So row inserts, removals and dataChanged signals are always emitted there. Each row
 * holds a tag, the shown path, a status and a reason, and data() derives the icon, the tool tip
 * and the accessible text from them. A blink timer, started and stopped through the same queue,
 * calls into m_list while a row is being processed.
 */
#include "app/SourceListModel.h"

#include "app/Ids.h"

#include <QThread>

#include <algorithm>

namespace ikm::app {

using shell::RowStatus;

namespace {

// The engine's fixed one-line reasons have catalogue entries; a reason with
// details (a path, the system's error text) has none and shows as it is.
QString shownReason(const QString& reason)
{
    return support::CLangs::IDS(reason);
}

// The blink period of the row being processed.
constexpr int kBlinkIntervalMs = 600;

} // namespace

SourceListModel::SourceListModel(QObject* parent) : QAbstractListModel(parent)
{
    m_blinkTimer.setInterval(kBlinkIntervalMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        // m_list may be unset, and the timer then ticks without effect.
        if (m_list) {
            m_list->SetStatusLabelDoingImg();
        }
    });
}

SourceListModel::~SourceListModel() = default;

int SourceListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const
{
    // A row past the end gives an empty QVariant instead of reading outside m_rows.
    if (!index.isValid() || index.row() >= int(m_rows.size())) {
        return {};
    }
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.path;
    case Qt::DecorationRole:
        return statusIcon(row.status);
    case Qt::ToolTipRole:
        // A path such as a/b.pdf with a reason gives that path, a line break, then the translated
        // reason. Without a reason the tool tip is the path alone.
        return row.reason.isEmpty() ? row.path
                                    : row.path + QLatin1Char('\n') + shownReason(row.reason);
    case Qt::AccessibleDescriptionRole:
        return row.reason.isEmpty()
                   ? statusText(row.status)
                   : statusText(row.status) + QStringLiteral(": ") + shownReason(row.reason);
    case StatusRole:
        return int(row.status);
    case TagRole:
        return row.tag;
    case ReasonRole:
        return row.reason;
    default:
        return {};
    }
}

RowStatus SourceListModel::statusAt(int row) const
{
    // at() throws std::out_of_range for a bad row, whereas data() returns nothing.
    return m_rows.at(size_t(row)).status;
}

QString SourceListModel::pathAt(int row) const
{
    return m_rows.at(size_t(row)).path;
}

QString SourceListModel::reasonAt(int row) const
{
    return m_rows.at(size_t(row)).reason;
}

int SourceListModel::doneCount() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(),
                             [](const Row& r) { return r.status == RowStatus::Done; }));
}

int SourceListModel::failedCount() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(),
                             [](const Row& r) { return r.status == RowStatus::Failed; }));
}

void SourceListModel::post(std::function<void()> work)
{
    // Outside callers share the same ordered queue, so their work runs after every change queued
    // before it.
    enqueue(std::move(work));
}

void SourceListModel::setRowReason(quint32 tag, const QString& reason)
{
    enqueue([this, tag, reason] {
        // The row is looked up by tag, not by index, because rows may have been inserted or
        // removed between the call and the run. A tag no longer in the list is ignored.
        const int row = rowOfTag(tag);
        if (row < 0) {
            return;
        }
        m_rows[size_t(row)].reason = reason;
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
        emit statusesChanged();
    });
}

void SourceListModel::rowAppended(int row, const shell::SrcFileInfo& info)
{
    // The tag and path are copied into the closure, because the work may run after the caller's
    // info is gone.
    enqueue([this, row, tag = info.tag, path = info.path] {
        beginInsertRows(QModelIndex(), row, row);
        m_rows.insert(m_rows.begin() + row, Row{tag, path, RowStatus::Ready, QString()});
        endInsertRows();
        emit statusesChanged();
    });
}

void SourceListModel::rowRemoved(int row)
{
    enqueue([this, row] {
        if (row < 0 || row >= int(m_rows.size())) {
            return;
        }
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
        // A selection that now points past the last row is cleared to -1.
        if (m_selected >= int(m_rows.size())) {
            m_selected = -1;
        }
        emit statusesChanged();
    });
}

void SourceListModel::rowPathShown(int row, const QString& path)
{
    enqueue([this, row, path] {
        if (row < 0 || row >= int(m_rows.size())) {
            return;
        }
        m_rows[size_t(row)].path = path;
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
    });
}

void SourceListModel::rowSelected(int row)
{
    enqueue([this, row] {
        m_selected = row;
        emit selectedRowChanged(row);
    });
}

void SourceListModel::rowStatusShown(int row, RowStatus status)
{
    enqueue([this, row, status] {
        if (row < 0 || row >= int(m_rows.size())) {
            return;
        }
        Row& r = m_rows[size_t(row)];
        r.status = status;
        if (status == RowStatus::Ready) {
            r.reason.clear(); // a new run starts the row afresh
        }
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
        emit statusesChanged();
    });
}

void SourceListModel::startBlinkTimer()
{
    enqueue([this] { m_blinkTimer.start(); });
}

void SourceListModel::stopBlinkTimer()
{
    enqueue([this] { m_blinkTimer.stop(); });
}

void SourceListModel::setCommandEnabled(Command command, bool enabled)
{
    // Only relays the request as a signal. It is queued so that it keeps its place among the row
    // changes.
    enqueue([this, command, enabled] { emit commandEnabledChanged(command, enabled); });
}

void SourceListModel::setTemplatePanelVisible(bool visible)
{
    enqueue([this, visible] { emit templatePanelVisibleChanged(visible); });
}

QIcon SourceListModel::statusIcon(RowStatus status)
{
    // Loaded once, on first use, and shared from then on.
    static const QIcon ready(QStringLiteral(":/resources/icons/ready.svg"));
    static const QIcon doing(QStringLiteral(":/resources/icons/doing.svg"));
    static const QIcon ok(QStringLiteral(":/resources/icons/ok.svg"));
    static const QIcon failed(QStringLiteral(":/resources/icons/failed.svg"));
    // Ready, like any value not listed, falls through to the ready icon.
    switch (status) {
    case RowStatus::Doing:
        return doing;
    case RowStatus::Done:
        return ok;
    case RowStatus::Failed:
        return failed;
    case RowStatus::Ready:
        break;
    }
    return ready;
}

QString SourceListModel::statusText(RowStatus status)
{
    switch (status) {
    case RowStatus::Doing:
        return IDS("Processing");
    case RowStatus::Done:
        return IDS("Done");
    case RowStatus::Failed:
        return IDS("Failed");
    case RowStatus::Ready:
        break;
    }
    return IDS("Ready");
}

void SourceListModel::enqueue(std::function<void()> work)
{
    // Only the call that finds no drain scheduled posts one, so a burst of calls from another
    // thread posts a single drain.
    bool post = false;
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(work));
        if (!m_drainPosted) {
            m_drainPosted = true;
            post = true;
        }
    }
    // On the model's thread the queue is drained at once, including work queued earlier from other
    // threads. From any other thread, a queued invocation runs drain() later on the model's
    // thread.
    if (QThread::currentThread() == thread()) {
        drain();
    } else if (post) {
        QMetaObject::invokeMethod(this, &SourceListModel::drain, Qt::QueuedConnection);
    }
}

void SourceListModel::drain()
{
    // One at a time from the front: work that queues more work on this
    // thread (a slot calling back into the list) drains it in order.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_queueMutex);
            if (m_queue.empty()) {
                // Cleared only while the lock shows an empty queue, so work enqueued after this
                // point schedules a new drain.
                m_drainPosted = false;
                return;
            }
            // Taken out under the lock and run after it is released, so the work may call
            // enqueue() without blocking on m_queueMutex.
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
    }
}

int SourceListModel::rowOfTag(quint32 tag) const
{
    // Linear search, and the first row with the tag wins.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].tag == tag) {
            return int(i);
        }
    }
    return -1;
}

} // namespace ikm::app
