/*
 * Tests file and string helpers on scratch folders: CreateAllDirectories making nested folders,
 * DeleteFolder removing whole trees, including read-only and locked entries, without following
 * symbolic links, StringTrim and its one-sided forms, and conversion of a QString to UTF-8 bytes.
 */
#include "support/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::support;

namespace {

void touch(const QString& path, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
    file.close();
    // An empty permission set leaves the mode the file was created with.
    if (permissions) {
        file.setPermissions(permissions);
    }
}

} // namespace

TEST(Utilities, CreateAllDirectoriesMakesEveryLevel)
{
    QTemporaryDir dir;
    const QString deep = dir.filePath(QStringLiteral("a/b/c/"));
    CreateAllDirectories(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());

    touch(dir.filePath(QStringLiteral("a/b/c/keep")));
    // Calling it again on an existing tree leaves its contents alone.
    CreateAllDirectories(deep); // existing: nothing changes
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("a/b/c/keep"))));
    CreateAllDirectories(QString()); // empty: nothing happens
}

TEST(Utilities, DeleteFolderRemovesReadOnlyAndNestedEntries)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub/locked/.hidden")));
    touch(root + QStringLiteral("/ro.txt"), QFileDevice::ReadOwner);
    touch(root + QStringLiteral("/sub/locked/.hidden/f"));
    touch(root + QStringLiteral("/sub/locked/f"));
    // A folder without write permission: its entries cannot be removed as is.
    QFile::setPermissions(root + QStringLiteral("/sub/locked"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    // A trailing '/' is accepted, and 1 comes back once the tree is gone, including the read-only
    // file, the hidden folder and the folder without write permission.
    EXPECT_EQ(DeleteFolder(root + QLatin1Char('/')), 1);
    EXPECT_FALSE(QFileInfo::exists(root));
    // DeleteFolder reports 1 for a folder that is already gone, while removeFolderTree reports a
    // nonzero value for it.
    EXPECT_EQ(DeleteFolder(root), 1); // missing: still 1
    EXPECT_NE(removeFolderTree(root), 0);
}

TEST(Utilities, DeleteFolderNeverFollowsLinks)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    touch(outside + QStringLiteral("/precious"));

    const QString root = dir.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/dirlink")));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/precious"), root + QStringLiteral("/filelink")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent"), root + QStringLiteral("/dangling")));
    // The folder holds a link to a folder, a link to a file and a dangling link; all go with the
    // folder while the file outside survives.
    DeleteFolder(root);
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious")));

    // The folder itself given as a link (with or without a trailing '/'):
    // only the link goes.
    for (const QString& suffix : {QString(), QStringLiteral("/")}) {
        const QString link = dir.filePath(QStringLiteral("link"));
        ASSERT_TRUE(QFile::link(outside, link));
        DeleteFolder(link + suffix);
        // The link itself is gone whether or not the path ends in '/', and the folder it pointed
        // to keeps its file.
        EXPECT_FALSE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious")));
    }
}

TEST(Utilities, StringTrimRemovesOnlyBlanksTabsAndLineEnds)
{
    // Only space, tab, CR and LF are trimmed: the no-break space and vertical tab in the last case
    // stay, and each one-sided form leaves the other end as it was.
    const std::tuple<const char16_t*, const char16_t*, const char16_t*, const char16_t*> cases[] = {
        // text, trim, left, right
        {u"\t  \n", u"", u"", u""},
        {u"", u"", u"", u""},
        {u" \r\na b\t", u"a b", u"a b\t", u" \r\na b"},
        {u"\u00a0x\v", u"\u00a0x\v", u"\u00a0x\v", u"\u00a0x\v"},
    };
    for (const auto& [text, both, left, right] : cases) {
        const QString in = QString::fromUtf16(text);
        EXPECT_EQ(StringTrim(in), QString::fromUtf16(both));
        EXPECT_EQ(StringTrimLeft(in), QString::fromUtf16(left));
        EXPECT_EQ(StringTrimRight(in), QString::fromUtf16(right));
    }
}

TEST(Utilities, UnicodeToUtf8)
{
    // The expected bytes are the UTF-8 form of each character in turn, so sequences of several
    // lengths are checked, including one for a character above U+FFFF.
    EXPECT_EQ(unicodeToUTF8(QStringLiteral(u"Gr\u00fc\u00dfe \u6c34 \U0001F600")),
              std::string("Gr\xC3\xBC\xC3\x9F"
                          "e \xE6\xB0\xB4 \xF0\x9F\x98\x80"));
}
