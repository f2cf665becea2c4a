/*
 * Stands in for the source list's view in tests. Each override records what it was told in public
 * fields that tests read afterwards, and the blink timer calls become entries in an event log.
 * Every override and helper takes the one mutex before touching its field.
 */
#pragma once

#include "shell/SourceList.h"

#include <QStringList>

#include <map>
#include <mutex>

// A list view for tests: keeps what the list showed, and an event log.
class RecordingListView : public ikm::shell::SourceListView
{
public:
    using Command = ikm::shell::SourceListView::Command;
    using RowStatus = ikm::shell::RowStatus;

    void rowAppended(int row, const ikm::shell::SrcFileInfo& info) override
    {
        std::lock_guard lock(m_mutex);
        // rows and shown are both inserted at the given row, so they stay aligned with the list.
        // added only grows and keeps removed entries, which lets tests look up old tags.
        rows.insert(rows.begin() + row, info.path);
        added.push_back(info);
        shown.insert(shown.begin() + row, RowStatus::Ready);
    }
    void rowRemoved(int row) override
    {
        std::lock_guard lock(m_mutex);
        rows.erase(rows.begin() + row);
        shown.erase(shown.begin() + row);
    }
    void rowPathShown(int row, const QString& path) override
    {
        std::lock_guard lock(m_mutex);
        rows[size_t(row)] = path;
    }
    void rowSelected(int row) override
    {
        std::lock_guard lock(m_mutex);
        selected = row;
    }
    void rowStatusShown(int row, RowStatus status) override
    {
        std::lock_guard lock(m_mutex);
        shown[size_t(row)] = status;
    }
    void startBlinkTimer() override { event(QStringLiteral("blink on")); }
    void stopBlinkTimer() override { event(QStringLiteral("blink off")); }
    void setCommandEnabled(Command command, bool enabled) override
    {
        std::lock_guard lock(m_mutex);
        commands[command] = enabled;
    }
    void setTemplatePanelVisible(bool visible) override
    {
        std::lock_guard lock(m_mutex);
        panelVisible = visible;
    }

    void event(const QString& text)
    {
        std::lock_guard lock(m_mutex);
        events.append(text);
    }
    bool enabled(Command command)
    {
        std::lock_guard lock(m_mutex);
        // operator[] inserts false for a command never set, so an untouched command reads as
        // disabled.
        return commands[command];
    }

    std::vector<QString> rows;
    std::vector<ikm::shell::SrcFileInfo> added; // every entry ever appended
    std::vector<RowStatus> shown;
    int selected = -1;
    std::map<Command, bool> commands;
    bool panelVisible = false;
    QStringList events;

private:
    std::mutex m_mutex;
};
