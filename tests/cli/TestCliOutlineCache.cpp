// inkmark-cli keeps laid-out text in the user's cache: a repeated run reads
// it instead of starting the fonts, writes the same documents, and notices
// when fonts, their configuration or the environment changed.

#include "cli/CliProcess.h"
#include "config/TestFolderSnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using ikm::test::CliRun;
using ikm::test::readBytes;
using ikm::test::withoutId;

namespace {

// Sets an environment variable for the programs started while it lives.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_wasSet) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// Any two installed font files, to put into a font folder of our own.
QStringList someFontFiles()
{
    QStringList found;
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && found.size() < 2) {
        found << it.next();
    }
    return found;
}

// Runs use a fontconfig configuration of their own: the system's, plus a
// font folder in the test's home, which the test may change.
class CliOutlineCacheTest : public ikm::test::CliProcessTest
{
protected:
    void SetUp() override
    {
        CliProcessTest::SetUp();
        m_fonts = someFontFiles();
        if (m_fonts.size() < 2) {
            GTEST_SKIP() << "needs two .ttf files under /usr/share/fonts";
        }
        ASSERT_TRUE(QDir().mkpath(fontFolder()));
        ASSERT_TRUE(QFile::copy(m_fonts[0], fontFolder() + QStringLiteral("/first.ttf")));
        QFile conf(m_home.filePath(QStringLiteral("fonts.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig>\n"
                   "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                   "  <dir>" +
                   fontFolder().toUtf8() + "</dir>\n</fontconfig>\n");
        conf.close();
        m_fontconfigFile =
            std::make_unique<ScopedEnv>("FONTCONFIG_FILE", QFile::encodeName(conf.fileName()));

        QProcess maker;
        maker.start(QStringLiteral(IKM_BIN_DIR "/make_sample_pdf"),
                    {m_home.filePath(QStringLiteral("a.pdf")), QStringLiteral("--pages"),
                     QStringLiteral("2")});
        ASSERT_TRUE(maker.waitForFinished(60000));
        ASSERT_EQ(maker.exitCode(), 0);
    }

    QString fontFolder() const { return m_home.filePath(QStringLiteral("fonts")); }
    QString cacheFolder() const
    {
        return m_home.filePath(QStringLiteral("cache/inkmark/outlines"));
    }

    // Watermarks a.pdf into a folder of its own; the output's bytes, less its ID.
    QByteArray watermark()
    {
        const QString out = m_home.filePath(QStringLiteral("out-%1").arg(++m_runs));
        const CliRun r = inProfile({QStringLiteral("--output-dir"), out, QStringLiteral("a.pdf")});
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
        return withoutId(readBytes(out + QStringLiteral("/a_new.pdf")));
    }

    // Entry name -> inode: a rewritten entry is a new file in its place.
    QMap<QString, quint64> entries() const
    {
        QMap<QString, quint64> found;
        for (const QFileInfo& info :
             QDir(cacheFolder()).entryInfoList({QStringLiteral("*.outline")}, QDir::Files)) {
            struct stat st
            {
            };
            if (::stat(QFile::encodeName(info.filePath()).constData(), &st) == 0) {
                found.insert(info.fileName(), quint64(st.st_ino));
            }
        }
        return found;
    }

    void rewriteEntries(const std::function<QByteArray(QByteArray)>& change) const
    {
        for (const QString& name : entries().keys()) {
            QFile f(QDir(cacheFolder()).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const QByteArray changed = change(f.readAll());
            ASSERT_TRUE(f.resize(0));
            ASSERT_TRUE(f.seek(0));
            ASSERT_EQ(f.write(changed), changed.size());
        }
    }

    QStringList m_fonts;
    std::unique_ptr<ScopedEnv> m_fontconfigFile;
    int m_runs = 0;
};

TEST_F(CliOutlineCacheTest, WarmRunsReadTheCacheAndWriteTheSameDocument)
{
    const QByteArray cold = watermark();
    ASSERT_FALSE(cold.isEmpty());
    const QMap<QString, quint64> written = entries();
    ASSERT_FALSE(written.isEmpty());

    EXPECT_EQ(watermark(), cold);
    EXPECT_EQ(entries(), written) << "a warm run rewrote an entry";

    // Without a usable cache folder, the same document all the same.
    QDir(m_home.filePath(QStringLiteral("cache/inkmark"))).removeRecursively();
    QFile blocker(m_home.filePath(QStringLiteral("cache/inkmark")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(watermark(), cold);
}

// After each change the next run lays the text out again (a new entry in
// the old one's place, or under a new name) and still writes the same
// document; the run after that reads the cache again.
TEST_F(CliOutlineCacheTest, ChangesMakeTheNextRunLayOutAgain)
{
    struct Change
    {
        const char* name;
        std::function<void()> apply;
        bool sameName; // the entries keep their names, else new ones are added
    };
    std::unique_ptr<ScopedEnv> language;
    const Change changes[] = {
        {"font_added_to_a_stamped_folder",
         [&] {
             ASSERT_TRUE(QFile::copy(m_fonts[1], fontFolder() + QStringLiteral("/second.ttf")));
         },
         true},
        {"entry_corrupted",
         [&] {
             rewriteEntries([](QByteArray b) {
                 b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10);
                 return b;
             });
         },
         true},
        {"entry_cut_short", [&] { rewriteEntries([](QByteArray b) { return b.left(40); }); }, true},
        {"language_changed", [&] { language = std::make_unique<ScopedEnv>("LC_ALL", "C.UTF-8"); },
         false},
    };

    const QByteArray cold = watermark();
    ASSERT_FALSE(cold.isEmpty());
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const QMap<QString, quint64> before = entries();
        ASSERT_FALSE(before.isEmpty());
        change.apply();

        EXPECT_EQ(watermark(), cold);
        const QMap<QString, quint64> after = entries();
        if (change.sameName) {
            ASSERT_EQ(after.keys(), before.keys());
            for (const QString& name : before.keys()) {
                EXPECT_NE(after[name], before[name]) << qPrintable(name) << " not rewritten";
            }
        } else {
            EXPECT_GT(after.size(), before.size());
            for (const QString& name : before.keys()) {
                EXPECT_EQ(after.value(name), before[name]) << qPrintable(name);
            }
        }

        EXPECT_EQ(watermark(), cold);
        EXPECT_EQ(entries(), after) << "the run after the change did not read the cache";
    }
}

} // namespace
