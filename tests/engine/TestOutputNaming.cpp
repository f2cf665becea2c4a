/*
 * Pins down how GetOutputFolderAndName turns a source path and preferences into an output path, or
 * a refusal with a reason. Folder code 1 uses the fixed folder, while 0 and an unknown code use
 * the source's folder; name code 1 appends the suffix and the other codes tried keep the bare
 * name, and the extension becomes lower-case .pdf in each case. Refusals cover a missing file
 * name, an unset fixed folder, a suffix holding a folder and any output that resolves to the
 * source itself. A missing fixed folder is created, the source's folder never.
 */
#include "engine/OutputNaming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ikm;
using namespace ikm::engine;

namespace {

// Sets only the four output settings; every other preference keeps its default.
config::Preferences prefs(int folderCode, const QString& folder, int nameCode,
                          const QString& suffix)
{
    config::Preferences p;
    p.OutputFolderOpts = folderCode;
    p.OutputFolderPath = folder;
    p.OutputFileNameOpts = nameCode;
    p.OutputFileNameSuffix = suffix;
    return p;
}

// Creates an empty file; a failed open stops only this helper, not the calling test.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(OutputNaming, Table)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString n = QStringLiteral("_new");
    struct Case
    {
        const char* name;
        QString source;
        config::Preferences prefs;
        QString expected;
    };
    // Worked examples: plan.2024.pdf loses only its last extension, giving plan.2024_new.pdf;
    // README and .hidden gain both the suffix and .pdf; the dot in x.y is not taken as an
    // extension; the doubled trailing slash collapses; a bare relative name is placed under ./.
    const Case cases[] = {
        {"defaults", QStringLiteral("/docs/report.pdf"), prefs(0, QString(), 1, n),
         QStringLiteral("/docs/report_new.pdf")},
        {"fixed folder, plain name", QStringLiteral("/docs/report.pdf"), prefs(1, out, 0, n),
         out + QStringLiteral("/report.pdf")},
        {"last extension only", QStringLiteral("/x/plan.2024.pdf"), prefs(0, QString(), 1, n),
         QStringLiteral("/x/plan.2024_new.pdf")},
        {"upper-case extension", QStringLiteral("/x/scan.PDF"), prefs(1, out, 0, n),
         out + QStringLiteral("/scan.pdf")},
        {"no dot", QStringLiteral("/x/README"), prefs(0, QString(), 1, n),
         QStringLiteral("/x/README_new.pdf")},
        {"leading dot only", QStringLiteral("/x/.hidden"), prefs(0, QString(), 1, n),
         QStringLiteral("/x/.hidden_new.pdf")},
        {"dot in folder name", QStringLiteral("/x.y/z"), prefs(0, QString(), 1, n),
         QStringLiteral("/x.y/z_new.pdf")},
        {"empty suffix", QStringLiteral("/x/a.pdf"), prefs(1, out, 1, QString()),
         out + QStringLiteral("/a.pdf")},
        {"trailing slash", QStringLiteral("/x/a.pdf"), prefs(1, out + QStringLiteral("//"), 1, n),
         out + QStringLiteral("/a_new.pdf")},
        {"unknown folder code", QStringLiteral("/x/a.pdf"), prefs(7, out, 1, n),
         QStringLiteral("/x/a_new.pdf")},
        {"unknown name code", QStringLiteral("/x/a.pdf"), prefs(1, out, -3, n),
         out + QStringLiteral("/a.pdf")},
        {"file in the root", QStringLiteral("/a.pdf"), prefs(0, QString(), 1, n),
         QStringLiteral("/a_new.pdf")},
        {"relative bare name", QStringLiteral("a.pdf"), prefs(0, QString(), 1, n),
         QStringLiteral("./a_new.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = GetOutputFolderAndName(c.source, c.prefs);
        // ASSERT ends the whole test at the first refused case, after SCOPED_TRACE has named it.
        ASSERT_TRUE(r.ok()) << qPrintable(r.reason());
        EXPECT_EQ(r.value().path(), c.expected);
    }
}

TEST(OutputNaming, RefusesBadSettings)
{
    struct Case
    {
        const char* name;
        QString source;
        config::Preferences prefs;
    };
    // The last case would climb out of the folder through the suffix, so a suffix holding a
    // separator is refused instead of joined.
    const Case cases[] = {
        {"no file name", QStringLiteral("/x/"), prefs(0, QString(), 1, QStringLiteral("_n"))},
        {"fixed folder not set", QStringLiteral("/x/a.pdf"), prefs(1, QString(), 1, QString())},
        {"suffix with a folder", QStringLiteral("/x/a.pdf"),
         prefs(0, QString(), 1, QStringLiteral("/../../etc/evil"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = GetOutputFolderAndName(c.source, c.prefs);
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.reason().isEmpty());
    }
}

TEST(OutputNaming, NeverNamesTheSourceItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("a.pdf"));
    touch(src);
    // sub lets sub/../. resolve back to the folder, and link is a symbolic link to the folder
    // itself.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("link"))));
    const QString refusal = QStringLiteral("output would overwrite the source");

    struct Case
    {
        const char* name;
        QString source;
        config::Preferences prefs;
    };
    // Each case spells a path that lands on a.pdf: directly, through an empty suffix, through the
    // fixed folder, through .. and ., through the link, or with ./ in the source.
    const Case cases[] = {
        {"same folder, same name", src, prefs(0, QString(), 0, QString())},
        {"same folder, empty suffix", src, prefs(0, QString(), 1, QString())},
        {"fixed folder is the source folder", src, prefs(1, dir.path(), 0, QString())},
        {"other spelling of the folder", src,
         prefs(1, dir.filePath(QStringLiteral("sub/../.")), 0, QString())},
        {"folder through a link", src,
         prefs(1, dir.filePath(QStringLiteral("link")), 0, QString())},
        {"source spelled with ./", dir.path() + QStringLiteral("/./a.pdf"),
         prefs(1, dir.path(), 0, QString())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = GetOutputFolderAndName(c.source, c.prefs);
        // On an unexpected success the message shows the path that would have been written.
        ASSERT_FALSE(r.ok()) << qPrintable(r.value().path());
        EXPECT_EQ(r.reason(), refusal);
    }

    // A hard link is the same file under another name.
    const QString hard = dir.filePath(QStringLiteral("a_new.pdf"));
    // Hard-links a_new.pdf to a.pdf, so the suffixed name exists and is the source's own file; a
    // refusal is expected, though its wording is not checked.
    ASSERT_EQ(::link(QFile::encodeName(src).constData(), QFile::encodeName(hard).constData()), 0);
    const auto viaHardLink =
        GetOutputFolderAndName(src, prefs(0, QString(), 1, QStringLiteral("_new")));
    EXPECT_FALSE(viaHardLink.ok());
}

TEST(OutputNaming, CreatesAMissingFixedFolderWithItsParents)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two levels are missing, so the parents must be made too.
    const QString out = dir.filePath(QStringLiteral("out/2024"));
    const auto r = GetOutputFolderAndName(QStringLiteral("/x/a.pdf"),
                                          prefs(1, out, 1, QStringLiteral("_new")));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(QFileInfo(out).isDir());

    // The source's own folder is never created.
    const QString missing = dir.filePath(QStringLiteral("gone/a.pdf"));
    // The source's folder gone does not exist; naming still succeeds but must not create it.
    ASSERT_TRUE(GetOutputFolderAndName(missing, prefs(0, QString(), 1, QStringLiteral("_n"))).ok());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
}
