/*
 * Exercises SourceList through RecordingListView. The cases cover adding with duplicate checks,
 * tags and page-image paths per entry, and a selection cursor that walks forward and back. They
 * also cover removal that keeps entries and rows aligned, toolbar state that follows the list
 * except during a run, and a blinking status that belongs to the row being processed rather than
 * the selected row.
 */
#include "shell/SourceList.h"

#include "shell/RecordingListView.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace ikm::shell;
using Command = SourceListView::Command;

namespace {

class SourceListTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QTemporaryDir m_dir;
    RecordingListView m_view;
    SourceList m_list{m_view, m_dir.filePath(QStringLiteral("Inkmark_orig"))};
};

QString p(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

TEST_F(SourceListTest, AddingSkipsExactDuplicatesOnly)
{
    // Only exact matches count as duplicates. The second /a.pdf is skipped but /A.pdf differs in
    // case and is added, so 3 of 4 are taken, and a repeated /b.pdf adds 0.
    EXPECT_EQ(m_list.addFiles({p("/a.pdf"), p("/b.pdf"), p("/a.pdf"), p("/A.pdf")}), 3);
    EXPECT_EQ(m_list.addFiles({p("/b.pdf")}), 0);
    EXPECT_EQ(m_view.rows, (std::vector<QString>{p("/a.pdf"), p("/b.pdf"), p("/A.pdf")}));
    EXPECT_TRUE(m_list.FileExistInFileList(p("/A.pdf")));
    EXPECT_FALSE(m_list.FileExistInFileList(p("/c.pdf")));
    // The folder given to the list exists once files have been added.
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("Inkmark_orig"))).isDir());
}

TEST_F(SourceListTest, EntriesGetDistinctTagsAndPageImages)
{
    m_list.addFiles({p("/a.pdf"), p("/b.pdf"), p("/c.pdf")});
    ASSERT_EQ(m_view.added.size(), 3u);
    std::set<quint32> tags;
    std::set<QString> images;
    for (const SrcFileInfo& info : m_view.added) {
        tags.insert(info.tag);
        images.insert(info.pageImagePath);
        EXPECT_TRUE(info.pageImagePath.endsWith(QStringLiteral(".png")));
    }
    EXPECT_EQ(tags.size(), 3u);
    // Three files added within the same second must still get three different page-image paths.
    EXPECT_EQ(images.size(), 3u); // added within the same second

    // After a removal each remaining entry still answers for its own tag.
    m_list.SelectFileListItem(0);
    m_list.RemoveSelectedFileListItem();
    // Row 0 is gone, so c now sits in row 1. Its tag still finds it, and a's tag finds nothing.
    const auto c = m_list.GetFileInfoFromArrayByTag(m_view.added[2].tag);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->path, p("/c.pdf"));
    EXPECT_FALSE(m_list.GetFileInfoFromArrayByTag(m_view.added[0].tag).has_value());

    m_list.UpdateFileListItemPath(m_view.added[2].tag, p("/shown.pdf"));
    // The new path shows in row 1, c's current row.
    EXPECT_EQ(m_view.rows[1], p("/shown.pdf"));
}

TEST_F(SourceListTest, CursorWalksForwardAndBackward)
{
    EXPECT_EQ(m_list.GetNextFilePathName(), QString());
    EXPECT_EQ(m_list.GetPrevFilePathName(), QString());
    m_list.addFiles({p("/a.pdf"), p("/b.pdf"), p("/c.pdf")});

    QStringList paths;
    int selected = -1;
    m_list.GetSourceFiles(paths, selected);
    EXPECT_EQ(selected, 0); // nothing selected reads as row 0

    // With no selection, next gives the first row.
    EXPECT_EQ(m_list.GetNextFilePathName(), p("/a.pdf"));
    m_list.SelectFileListItem(1);
    EXPECT_EQ(m_list.GetNextFilePathName(), p("/c.pdf"));
    // Past the last row, next gives an empty string, and the selection stays on row 2 in both the
    // list and the view.
    EXPECT_EQ(m_list.GetNextFilePathName(), QString());
    EXPECT_EQ(m_list.selectedIndex(), 2);
    EXPECT_EQ(m_view.selected, 2);
    EXPECT_EQ(m_list.GetPrevFilePathName(), p("/b.pdf"));
    EXPECT_EQ(m_list.GetCurSelectedFilePathName(), p("/b.pdf"));
    m_list.SelectFileListItem(0);
    // Before the first row, prev gives an empty string and row 0 stays selected.
    EXPECT_EQ(m_list.GetPrevFilePathName(), QString());
    EXPECT_EQ(m_list.selectedIndex(), 0);
    m_list.SelectFileListItem(-1);
    EXPECT_EQ(m_list.GetCurSelectedFilePathName(), QString());
}

TEST_F(SourceListTest, RemovingKeepsEntriesAndRowsAligned)
{
    m_list.addFiles({p("/a.pdf"), p("/b.pdf"), p("/c.pdf")});
    m_list.RemoveSelectedFileListItem(); // nothing selected: nothing happens
    EXPECT_EQ(m_list.count(), 3);

    m_list.SelectFileListItem(1);
    m_list.RemoveSelectedFileListItem();
    EXPECT_EQ(m_view.rows, (std::vector<QString>{p("/a.pdf"), p("/c.pdf")}));
    m_list.SelectFileListItem(1);
    // With b removed, c has moved up to row 1.
    EXPECT_EQ(m_list.GetCurSelectedFilePathName(), p("/c.pdf"));

    m_list.RemoveSelectedFileListItem();
    m_list.SelectFileListItem(0);
    m_list.RemoveSelectedFileListItem();
    EXPECT_EQ(m_list.count(), 0);
    // An empty list disables Remove, Preview and Processing and hides the template panel.
    EXPECT_FALSE(m_view.enabled(Command::Remove));
    EXPECT_FALSE(m_view.enabled(Command::Preview));
    EXPECT_FALSE(m_view.enabled(Command::Processing));
    EXPECT_FALSE(m_view.panelVisible);
}

TEST_F(SourceListTest, ToolbarFollowsTheListButNotDuringARun)
{
    m_list.addFiles({p("/a.pdf")});
    EXPECT_TRUE(m_view.enabled(Command::Processing));
    EXPECT_TRUE(m_view.panelVisible);

    // While a run is active, adding a file does not turn Processing or Remove back on.
    m_list.setRunActive(true);
    m_list.SetProcessingBtnState(false);
    m_list.SetRemoveBtnState(false);
    m_list.addFiles({p("/b.pdf")});
    EXPECT_FALSE(m_view.enabled(Command::Processing));
    EXPECT_FALSE(m_view.enabled(Command::Remove));
}

TEST_F(SourceListTest, StatusGoesToTheRowBeingProcessed)
{
    m_list.addFiles({p("/a.pdf"), p("/b.pdf"), p("/c.pdf")});
    m_list.SelectFileListItem(0);
    m_list.StartStatusDoingTimer();
    EXPECT_EQ(m_list.status(0), RowStatus::Doing);

    // Each SetStatusLabelDoingImg call flips the processing row between Doing and Ready in the
    // view.
    m_list.SetStatusLabelDoingImg();
    EXPECT_EQ(m_view.shown[0], RowStatus::Doing);
    m_list.SetStatusLabelDoingImg();
    EXPECT_EQ(m_view.shown[0], RowStatus::Ready);

    // The user clicks another row while the file is being worked on.
    m_list.SelectFileListItem(2);
    m_list.SetStatusLabelDoingImg();
    // The blink stays on row 0, the row being processed, and the newly selected row 2 keeps Ready.
    EXPECT_EQ(m_view.shown[2], RowStatus::Ready);
    m_list.StopStatusDoingTimer(-1);
    // StopStatusDoingTimer marks the processing row Failed for −1 and Done for 0. The event log
    // shows it also stopped the blink timer that StartStatusDoingTimer began.
    EXPECT_EQ(m_list.status(0), RowStatus::Failed);
    EXPECT_EQ(m_view.shown[0], RowStatus::Failed);
    EXPECT_EQ(m_list.status(2), RowStatus::Ready);
    EXPECT_EQ(m_view.events, (QStringList{p("blink on"), p("blink off")}));

    m_list.SelectFileListItem(1);
    m_list.StartStatusDoingTimer();
    m_list.StopStatusDoingTimer(0);
    EXPECT_EQ(m_list.status(1), RowStatus::Done);

    // The reset returns every row to Ready, in both the list and the view.
    m_list.ResetStatusLabelReadyImg();
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_list.status(row), RowStatus::Ready);
        EXPECT_EQ(m_view.shown[size_t(row)], RowStatus::Ready);
    }
}
