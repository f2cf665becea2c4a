// The exported helpers are used by other programs that look them up by name,
// so the tests do the same: load the shared library and resolve each symbol.
#include "support/export/InkmarkHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

namespace {

// Loads the helpers library once for the whole suite. RTLD_NOW resolves every symbol at load time,
// and RTLD_LOCAL keeps them out of the global symbol table. s_handle stays null if loading fails.
class HelpersLibrary : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_handle = ::dlopen(IKM_BIN_DIR "/libinkmark_helpers.so", RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite()
    {
        if (s_handle != nullptr) {
            ::dlclose(s_handle);
            s_handle = nullptr;
        }
    }
    // Checked in each test's SetUp, so every test fails with dlerror's message instead of calling
    // through a null handle.
    void SetUp() override { ASSERT_NE(s_handle, nullptr) << ::dlerror(); }

    // F is a function type such as int(). A missing symbol records a failure and returns null.
    template <typename F> static F* fn(const char* name)
    {
        void* symbol = ::dlsym(s_handle, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F*>(symbol);
    }

    // Takes ownership of a returned string and frees it with the library's own free.
    template <typename C> static std::basic_string<C> take(C* text)
    {
        // A null result becomes a fixed marker of '!' and four '?', so the comparison fails
        // visibly instead of building a string from null.
        if (text == nullptr) {
            return std::basic_string<C>(1, C('!')) + std::basic_string<C>(4, C('?'));
        }
        std::basic_string<C> copy(text);
        // The text is freed by the library's own export, since the library allocated it.
        fn<decltype(InkmarkFreeString)>("InkmarkFreeString")(text);
        return copy;
    }

    // An inline static shared by all tests of the suite.
    static inline void* s_handle = nullptr;
};

// Takes the function type from the header's declaration, so every call is checked against the
// declared signature; the name is also turned into the symbol string.
#define IKM_FN(name) fn<decltype(name)>(#name)

} // namespace

TEST_F(HelpersLibrary, ReplaceSearchesOnAfterTheInsertedText)
{
    auto* replace = IKM_FN(CPlusReplace);
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"aaaa", "aa", "a", "aa"},  // not collapsed again
        {"abc", "b", "bb", "abbc"}, // the new text is not searched
        {"a.b.c", ".", "", "abc"},
        {"text", "", "x", "text"}, // empty pattern: unchanged, no endless loop
        {"", "a", "b", ""},
    };
    for (const auto& [text, from, to, expected] : cases) {
        // Replacing in "aaaa" resumes the search after each inserted "a": the first pair becomes
        // "a", then the next pair becomes "a", giving "aa".
        EXPECT_EQ(take(replace(text, from, to)), expected) << text << " " << from;
    }
    // A null text gives null, which is compared directly and not passed to take.
    EXPECT_EQ(replace(nullptr, "a", "b"), nullptr);
    // The wide-character variant follows the same rules.
    EXPECT_EQ(take(IKM_FN(CPlusReplaceW)(L"x\u00e9x\u00e9", L"\u00e9", L"\u6c34\u6c34")),
              std::wstring(L"x\u6c34\u6c34x\u6c34\u6c34"));
}

TEST_F(HelpersLibrary, FileNameCharacters)
{
    // Each character illegal in Windows file names becomes '_', while spaces and non-ASCII bytes
    // are kept.
    EXPECT_EQ(take(IKM_FN(FilterCharactersForWindows)("a:b?c/d\\e*f\"g<h>i|j \xC3\xA9")),
              std::string("a_b_c_d_e_f_g_h_i_j \xC3\xA9"));
    auto* legal = IKM_FN(IsFileNameLegal);
    // Returns 1 for a legal name and 0 for each one containing a forbidden character.
    EXPECT_EQ(legal("report 2024 (final).pdf"), 1);
    for (const char* bad : {"a/b", "a\\b", "a:b", "a?b", "a<b", "a>b", "a|b", "a*b", "a\"b"}) {
        EXPECT_EQ(legal(bad), 0) << bad;
    }
    // Space, tab, CR and LF are all trimmed from one side only.
    EXPECT_EQ(take(IKM_FN(StringTrimLeft)(" \t\r\nx \n")), "x \n");
    EXPECT_EQ(take(IKM_FN(StringTrimRight)(" \t\r\nx \n")), " \t\r\nx");
}

TEST_F(HelpersLibrary, FilesAndFolders)
{
    QTemporaryDir dir;
    const std::string root = QFile::encodeName(dir.path()).toStdString();
    // The path mixes backslashes and slashes, and the resulting a/b/c folder shows both count as
    // separators.
    const std::wstring deep = QString(dir.path() + QStringLiteral("\\a/b\\c")).toStdWString();
    EXPECT_NE(IKM_FN(CreateAllDirectories)(deep.c_str()), 0);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("a/b/c"))).isDir());
    // An existing tree still counts as success.
    EXPECT_NE(IKM_FN(CreateAllDirectories)(deep.c_str()), 0); // already there
    // A name without any separator returns 0.
    EXPECT_EQ(IKM_FN(CreateAllDirectories)(L"no-separator"), 0);

    const QString file = dir.filePath(QStringLiteral("a/b/c/f.bin"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(1234, 'x'));
    out.close();
    EXPECT_EQ(IKM_FN(FileSize)(QFile::encodeName(file).constData()), 1234);
    // A missing path gives -1.
    EXPECT_EQ(IKM_FN(FileSize)((root + "/missing").c_str()), -1);
    EXPECT_EQ(IKM_FN(SD_FileExist)(QFile::encodeName(file).constData()), 1);
    // A directory counts as not existing: SD_FileExist returns 1 only for the file.
    EXPECT_EQ(IKM_FN(SD_FileExist)((root + "/a").c_str()), 0);

    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("a/b/c")), dir.filePath(QStringLiteral("outer"))));
    QDir().mkpath(dir.filePath(QStringLiteral("del")));
    // del/link points at a, which contains the file, so deleting del must remove the link without
    // following it.
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("del/link"))));
    EXPECT_EQ(IKM_FN(SW_DeleteDirectory)((root + "/del").c_str(), 0, 0, ""), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("del"))));
    // The file reached through the link survives the deletion.
    EXPECT_TRUE(QFile::exists(file));
    // Deleting a folder that is already gone returns nonzero.
    EXPECT_NE(IKM_FN(SW_DeleteDirectory)((root + "/del").c_str(), 0, 0, ""), 0);

    // Starting at -1 means values that were never written fail the checks below.
    double total = -1;
    double free = -1;
    IKM_FN(getDriveTotalFreespace)(root.c_str(), &total, &free);
    EXPECT_GT(total, 0);
    EXPECT_GE(free, 0);
    EXPECT_LE(free, total);
}

TEST_F(HelpersLibrary, Conversions)
{
    char narrow[64];
    wchar_t wide[64];
    EXPECT_EQ(IKM_FN(UnicodeToUTF8)(L"\u00fc\u6c34", narrow, sizeof narrow), 1);
    EXPECT_STREQ(narrow, "\xC3\xBC\xE6\xB0\xB4");
    EXPECT_EQ(IKM_FN(UTF8ToUnicode)(narrow, wide, 64), 1);
    EXPECT_EQ(std::wstring(wide), L"\u00fc\u6c34");
    // Too small: nothing half-written, the buffer holds "".
    EXPECT_EQ(IKM_FN(UnicodeToUTF8)(L"\u00fc\u6c34", narrow, 5), 0);
    EXPECT_STREQ(narrow, "");
    // Invalid UTF-8 is a failure, not a silent replacement.
    EXPECT_EQ(IKM_FN(UTF8ToUnicode)("bad \xC3", wide, 64), 0);
    EXPECT_EQ(IKM_FN(utf8ToUnicode)("bad \xFF"), nullptr);
    EXPECT_EQ(take(IKM_FN(unicodeToUTF8)(L"\u00e9")), "\xC3\xA9");
    // A round trip through the multibyte encoding and back gives the original text.
    EXPECT_EQ(take(IKM_FN(MbToUnicode)(take(IKM_FN(unicodeToMb)(L"abc")).c_str())),
              std::wstring(L"abc"));
    EXPECT_EQ(IKM_FN(MBToUTF8)("plain", narrow, sizeof narrow), 1);
    EXPECT_STREQ(narrow, "plain");
}

TEST_F(HelpersLibrary, TimesAndSystemQueries)
{
    char text[32] = "garbage";
    IKM_FN(time_t2string)(0, text, sizeof text);
    // Only the length is compared, against the pattern's 19 characters, not the digits themselves.
    EXPECT_EQ(std::string(text).size(), std::string("01/01/1970 00:00:00").size()) << text;
    // A 5-byte buffer is too small for that text, so it is left empty.
    IKM_FN(time_t2string)(0, text, 5); // too small: empty, not cut
    EXPECT_STREQ(text, "");

    const std::string app = take(IKM_FN(GetAppPath)());
    // Expected to be the running executable's folder, resolved through /proc/self/exe, with a
    // trailing slash.
    EXPECT_EQ(app, QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe"))
                                         .symLinkTarget()
                                         .section(QLatin1Char('/'), 0, -2))
                           .toStdString() +
                       "/");
    EXPECT_EQ(take(IKM_FN(GetUserHomeDir)()), QFile::encodeName(QDir::homePath()).toStdString());
    for (const char* name : {"is_xp_os", "is_vista_os", "is_win7_os", "is_win8_os",
                             "is_vista_os_plus", "is_os_64bit"}) {
        // Every Windows version query returns 0 here.
        EXPECT_EQ(fn<int()>(name)(), 0) << name;
    }
    // An empty name and an unknown process name both return 0.
    EXPECT_EQ(IKM_FN(KillProcess)(""), 0);
    EXPECT_EQ(IKM_FN(KillProcess)("ikm-no-such-process-name"), 0);
}
