#include "render/FontFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::render;

namespace {

void touch(const QString& path)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

class FontFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name :
             {"times.ttf", "ARIAL.ttf", "truetype/dejavu/DejaVuSans.ttf", "NAME.TTF", "x.ttf.bak",
              "cjk.ttc", "Source.otf", "msgothic_ttf.txt"}) {
            touch(m_dir.filePath(QString::fromLatin1(name)));
        }
        QDir().mkpath(m_dir.filePath(QStringLiteral("folder.ttf")));
    }
    void TearDown() override { setFontFoldersForTesting({}); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FontFolder, ListsNamesContainingDotTtfLowerCased)
{
    QStringList files = findTtfFontFiles({m_dir.path()});
    files.sort();
    // Upper-case .TTF, collections, OpenType files and folders are left out;
    // ".ttf" anywhere in the name counts.
    EXPECT_EQ(files, QStringList({QStringLiteral("arial.ttf"), QStringLiteral("dejavusans.ttf"),
                                  QStringLiteral("times.ttf"), QStringLiteral("x.ttf.bak")}));
}

TEST_F(FontFolder, FirstWordOfTheFaceIsASubstringOfAFileName)
{
    const QStringList files = findTtfFontFiles({m_dir.path()});
    const struct
    {
        const char* face;
        bool accepted;
    } cases[] = {
        {"Times New Roman", true}, // times.ttf
        {"Arial Black", true},     // through arial.ttf
        {"DejaVu Sans Mono", true},
        {"  Times", true},        // leading spaces are no word
        {"MS Gothic", false},     // msgothic_ttf.txt has no ".ttf"
        {"x", true},              // inside x.ttf.bak
        {"Name", false},          // only NAME.TTF
        {"Noto Sans CJK", false}, // only a .ttc
        {"Source", false},        // only an .otf
        {"Tahoma", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(faceInFontFiles(QString::fromLatin1(c.face), files), c.accepted) << c.face;
    }
}

TEST_F(FontFolder, ListIsFilledOnceAndFontsInstalledLaterAreNotSeen)
{
    QTemporaryDir empty;
    setFontFoldersForTesting({empty.path()});
    EXPECT_FALSE(IsTtfFontAvailable(QStringLiteral("Times New Roman")));
    // An empty list is searched again on the next question.
    touch(empty.filePath(QStringLiteral("times.ttf")));
    EXPECT_TRUE(IsTtfFontAvailable(QStringLiteral("Times New Roman")));
    touch(empty.filePath(QStringLiteral("georgia.ttf")));
    EXPECT_FALSE(IsTtfFontAvailable(QStringLiteral("Georgia")));
    EXPECT_EQ(ttfFontFiles(), QStringList{QStringLiteral("times.ttf")});
}

TEST(DefaultFontFolders, FindTheSystemsTrueTypeFiles)
{
    // The machine's own fonts (DejaVu or Liberation in a bare install).
    const QStringList folders = defaultFontFolders();
    ASSERT_FALSE(folders.isEmpty());
    const QStringList files = findTtfFontFiles(folders);
    EXPECT_TRUE(faceInFontFiles(QStringLiteral("DejaVu Sans"), files) ||
                faceInFontFiles(QStringLiteral("Liberation Sans"), files));
    // No folder is searched twice, not even as a subfolder of another.
    for (const QString& a : folders) {
        for (const QString& b : folders) {
            EXPECT_TRUE(a == b || !a.startsWith(b + QLatin1Char('/'))) << a.toStdString();
        }
        EXPECT_EQ(folders.count(a), 1);
    }
}
