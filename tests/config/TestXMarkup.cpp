/*
 * Exercises CXMarkup's cursor model. Documents are set from strings or loaded from files, then
 * navigated with FindElem, IntoElem and OutOfElem, edited with AddElem, SetData and RemoveElem,
 * and checked byte for byte through GetDoc or Save. The XMarkupFiles fixture gives each file test
 * its own temporary folder with write and read helpers. walkAll is a bounded depth-first visit
 * that the robustness tests share. Most tests put the main position on the root with FindElem
 * before descending, because IntoElem needs a main position to step into.
 */
#include "config/CXMarkup.h"

#include "common/FileSizeLimit.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using ikm::config::CXMarkup;

namespace {

// Lets expectations be written with plain \n while the documents use CRLF. Every \n gets a \r in
// front of it, so an input that already holds \r\n would come out as \r\r\n.
QString crlf(const char* lines)
{
    QString s = QString::fromUtf8(lines);
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s;
}

class XMarkupFiles : public ::testing::Test
{
protected:
    // Only builds the name inside the fixture's temporary folder; nothing is created on disk.
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Creates or truncates the file and returns its path. An open failure is only a non-fatal
    // expectation, so the test goes on and the later Load or read is what fails.
    QString write(const char* name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }

    // Returns an empty array after a failed open, which also fails the expectation.
    static QByteArray read(const QString& file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Removed with its contents when the fixture is destroyed, so each test starts with an empty
    // folder.
    QTemporaryDir m_dir;
};

// Visits every element reachable by cursor moves and reads its data; must not
// crash or loop on any document.
int walkAll(CXMarkup& xml, int limit)
{
    int visited = 0;
    int depth = 0;
    // The limit bounds the visit, so a cursor that keeps finding siblings cannot hang the test.
    // The value returned is the number of elements found, never more than limit.
    while (visited < limit) {
        // An empty name matches the next sibling whatever its tag.
        if (xml.FindElem(QString())) {
            ++visited;
            (void)xml.GetData();
            (void)xml.GetTagName();
            // Entering each element as soon as it is found makes the order depth-first. depth
            // counts only the IntoElem calls that succeeded.
            if (xml.IntoElem()) {
                ++depth;
            }
            continue;
        }
        // With no sibling left, the walk climbs one level. It stops at the level where it began,
        // or when OutOfElem refuses.
        if (depth == 0 || !xml.OutOfElem()) {
            break;
        }
        --depth;
    }
    return visited;
}

} // namespace

// Starting from the declaration alone, each added element must get its own CRLF line and a
// parent's end tag must sit on its own line. An integer value is written in decimal, and an empty
// string value gives a self-closing tag.
TEST(XMarkup, NewDocumentLayoutIsOneElementPerLineWithCrLf)
{
    CXMarkup xml;
    xml.SetDoc(CXMarkup::declaration());
    ASSERT_TRUE(xml.AddElem(QStringLiteral("Root")));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.AddElem(QStringLiteral("A"), QStringLiteral("x")));
    ASSERT_TRUE(xml.AddElem(QStringLiteral("B")));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.AddElem(QStringLiteral("C"), -15));
    ASSERT_TRUE(xml.AddElem(QStringLiteral("D"), QString()));
    ASSERT_TRUE(xml.OutOfElem());
    ASSERT_TRUE(xml.AddElem(QStringLiteral("E"), 0));
    ASSERT_TRUE(xml.OutOfElem());
    // At the top level there is no parent left to leave, so a third OutOfElem fails.
    EXPECT_FALSE(xml.OutOfElem());

    EXPECT_EQ(xml.GetDoc(), crlf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<Root>\n<A>x</A>\n<B>\n<C>-15</C>\n<D/>\n</B>\n<E>0</E>\n"
                                 "</Root>\n"));

    // The saved bytes must equal the UTF-8 form of GetDoc, as the declaration names UTF-8.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("new.xml"));
    ASSERT_TRUE(xml.Save(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), xml.GetDoc().toUtf8()); // no byte-order mark on a new file
}

TEST(XMarkup, ForwardSearchAmongSiblings)
{
    CXMarkup xml;
    ASSERT_TRUE(xml.SetDoc(QStringLiteral("<R><a>1</a><b>2</b><c>3</c><b>4</b></R>")));
    EXPECT_FALSE(xml.IntoElem()); // no main position yet
    ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
    ASSERT_TRUE(xml.IntoElem());
    // R holds only child elements, so its data is empty.
    EXPECT_TRUE(xml.GetData().isEmpty());

    // FindElem searches forward from the main position among the children of the element entered.
    ASSERT_TRUE(xml.FindElem(QStringLiteral("c")));
    // An element before the main position is not seen...
    EXPECT_FALSE(xml.FindElem(QStringLiteral("a")));
    // ...and the failed search keeps the main position.
    EXPECT_EQ(xml.GetData(), QStringLiteral("3"));
    // The search starts after c, so it skips the first b (holding 2) and lands on the one holding
    // 4.
    ASSERT_TRUE(xml.FindElem(QStringLiteral("b")));
    EXPECT_EQ(xml.GetData(), QStringLiteral("4"));

    // Stepping out and in again starts over from the first child.
    ASSERT_TRUE(xml.OutOfElem());
    // OutOfElem makes the parent the main position again.
    EXPECT_EQ(xml.GetTagName(), QStringLiteral("R"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(QStringLiteral("a")));
    EXPECT_EQ(xml.GetData(), QStringLiteral("1"));
    EXPECT_FALSE(xml.FindElem(QStringLiteral("B"))); // names are case-sensitive
    ASSERT_TRUE(xml.FindElem(QStringLiteral("b")));
    EXPECT_EQ(xml.GetData(), QStringLiteral("2"));
}

TEST(XMarkup, AddAfterFailedSearchGoesAfterLastFound)
{
    CXMarkup xml;
    xml.SetDoc(crlf("<R>\n<a>1</a>\n<c>3</c>\n</R>\n"));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(QStringLiteral("a")));
    // The failed search leaves the main position on a.
    ASSERT_FALSE(xml.FindElem(QStringLiteral("b")));
    // AddElem inserts right after the main position, not at the end of the children, and the new
    // element becomes the main position.
    ASSERT_TRUE(xml.AddElem(QStringLiteral("b"), 2));
    EXPECT_EQ(xml.GetTagName(), QStringLiteral("b"));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("c"))); // the cursor goes on from the new element
    // The new element copies its siblings' layout: one CRLF before it and no doubled line break.
    EXPECT_EQ(xml.GetDoc(), crlf("<R>\n<a>1</a>\n<b>2</b>\n<c>3</c>\n</R>\n"));
}

TEST(XMarkup, FirstChildOfEmptyElementGetsItsOwnLine)
{
    struct Case
    {
        const char* doc;
        const char* expected;
    };
    // Every form of an empty root must end with the new child on its own line between the start
    // and end tags: self-closing with or without a space, an empty pair, or a pair holding only a
    // line break. In the last case the root already holds a, with no line break, so n follows it
    // on a new line and </R> moves to a line of its own.
    const Case cases[] = {
        {"<R/>\n", "<R>\n<n>v</n>\n</R>\n"},        {"<R />\n", "<R>\n<n>v</n>\n</R>\n"},
        {"<R></R>\n", "<R>\n<n>v</n>\n</R>\n"},     {"<R>\n</R>\n", "<R>\n<n>v</n>\n</R>\n"},
        {"<R><a/></R>", "<R><a/>\n<n>v</n>\n</R>"},
    };
    for (const Case& c : cases) {
        CXMarkup xml;
        xml.SetDoc(crlf(c.doc));
        ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
        ASSERT_TRUE(xml.IntoElem());
        ASSERT_TRUE(xml.AddElem(QStringLiteral("n"), QStringLiteral("v"))) << c.doc;
        EXPECT_EQ(xml.GetData(), QStringLiteral("v")) << c.doc;
        EXPECT_EQ(xml.GetDoc(), crlf(c.expected)) << c.doc;
    }
}

TEST(XMarkup, AddedElementIsNotSwallowedByAnElementLeftOpen)
{
    struct Case
    {
        const char* doc;
        const char* findFirst; // empty: add as the last child
        const char* expected;
    };
    // Each input stops before its elements are closed. The first two end in an unterminated
    // comment; the third has </R> while a and b are still open. AddElem must close the open
    // elements before n, so that n lands as a child of R and not inside a or inside the comment.
    const Case cases[] = {
        {"<R><a>1<!-- cut", "a", "<R><a>1</a>\r\n<n>v</n>\r\n<!-- cut"},
        {"<R><a>1<!-- cut", "", "<R><a>1</a>\r\n<n>v</n>\r\n<!-- cut"},
        {"<R><a><b>1</R>", "", "<R><a><b>1</b></a>\r\n<n>v</n>\r\n</R>"},
    };
    for (const Case& c : cases) {
        CXMarkup xml;
        xml.SetDoc(QString::fromLatin1(c.doc));
        ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
        ASSERT_TRUE(xml.IntoElem());
        // An empty findFirst leaves no main position inside R, so AddElem appends after the last
        // child.
        if (*c.findFirst != 0) {
            ASSERT_TRUE(xml.FindElem(QString::fromLatin1(c.findFirst)));
        }
        ASSERT_TRUE(xml.AddElem(QStringLiteral("n"), QStringLiteral("v"))) << c.doc;
        EXPECT_EQ(xml.GetDoc(), QString::fromLatin1(c.expected)) << c.doc;
        // OutOfElem must still return to R, which shows the nesting was recorded for the added
        // element.
        ASSERT_TRUE(xml.OutOfElem());
        EXPECT_EQ(xml.GetTagName(), QStringLiteral("R")) << c.doc;
    }
}

TEST(XMarkup, SetDataReplacesContent)
{
    CXMarkup xml;
    // The children cover an empty tag, plain text, an element with children, text to clear, and a
    // self-closing tag with two slashes.
    xml.SetDoc(crlf("<R>\n<a/>\n<b>old</b>\n<c><x/><y/></c>\n<d>old</d>\n<e //>\n</R>\n"));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(QStringLiteral("a")));
    // Setting data on <a/> turns it into a start and end tag pair.
    ASSERT_TRUE(xml.SetData(QStringLiteral("new")));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("b")));
    ASSERT_TRUE(xml.SetData(42));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("c")));
    // Data on an element with children replaces the children, not only its text.
    ASSERT_TRUE(xml.SetData(QStringLiteral("flat")));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("d")));
    // Empty data collapses the element to a self-closing tag, as AddElem does for an empty value.
    ASSERT_TRUE(xml.SetData(QString()));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("e")));
    ASSERT_TRUE(xml.SetData(QStringLiteral("x"))); // stray slashes must not keep it empty
    EXPECT_EQ(xml.GetData(), QStringLiteral("x"));
    EXPECT_EQ(xml.GetDoc(),
              crlf("<R>\n<a>new</a>\n<b>42</b>\n<c>flat</c>\n<d/>\n<e>x</e>\n</R>\n"));
}

TEST(XMarkup, EscapedDataRoundTrips)
{
    // Each value holds something the writer must escape or keep as it is: markup characters, text
    // that already looks like a reference, quotes, CDATA delimiters, a character outside the BMP,
    // and surrounding spaces. GetData must return it unchanged, both from the editing object and
    // after GetDoc is parsed again.
    const QString values[] = {
        QStringLiteral("a < b"),
        QStringLiteral("x && y > z"),
        QStringLiteral("&lt; stays literal"),
        QStringLiteral("quotes \" and ' stay"),
        QStringLiteral("]]> <![CDATA[ no section"),
        QString::fromUtf8("Ünïcödé € 水印 \xF0\x9F\x98\x80"),
        QStringLiteral("  leading and trailing  "),
    };
    for (const QString& value : values) {
        CXMarkup xml;
        xml.SetDoc(CXMarkup::declaration());
        ASSERT_TRUE(xml.AddElem(QStringLiteral("R"), value));
        EXPECT_EQ(xml.GetData(), value);

        CXMarkup back;
        // SetDoc reports whether the whole text was well formed.
        EXPECT_TRUE(back.SetDoc(xml.GetDoc()));
        ASSERT_TRUE(back.FindElem(QStringLiteral("R")));
        EXPECT_EQ(back.GetData(), value);
    }

    // Checks the written form: <, & and > in content appear as the three named references.
    CXMarkup xml;
    xml.SetDoc(CXMarkup::declaration());
    xml.AddElem(QStringLiteral("R"), QStringLiteral("<&>"));
    EXPECT_TRUE(xml.GetDoc().contains(QStringLiteral("<R>&lt;&amp;&gt;</R>")));
}

// Menu files name their items by attribute: quoting styles, references,
// spacing around '=' and names that are prefixes of others.
TEST(XMarkup, GetAttribReadsTheMainElementsAttributes)
{
    CXMarkup xml;
    // The first Item mixes double and single quotes, puts references in a value and spaces around
    // '='. The second has '>' inside a quoted value, an attribute without a value, and name given
    // twice.
    ASSERT_TRUE(xml.SetDoc(QStringLiteral(
        "<Menu>\n"
        "<Item name=\"menu_about\" text='About &amp; &quot;more&quot;' flag  =  \"a b\" />\n"
        "<Item text=\"x > y\" textcolor=\"red\" disabled name=\"second\" name=\"dup\"></Item>\n"
        "<Item/>\n"
        "</Menu>")));
    EXPECT_TRUE(xml.GetAttrib(QStringLiteral("name")).isEmpty()); // no main position
    ASSERT_TRUE(xml.FindElem(QStringLiteral("Menu")));
    EXPECT_TRUE(xml.GetAttrib(QStringLiteral("name")).isEmpty()); // element without attributes
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(QStringLiteral("Item")));
    EXPECT_EQ(xml.GetAttrib(QStringLiteral("name")), QStringLiteral("menu_about"));
    // References in attribute values are decoded, and single quotes delimit a value just as double
    // quotes do.
    EXPECT_EQ(xml.GetAttrib(QStringLiteral("text")), QStringLiteral("About & \"more\""));
    EXPECT_EQ(xml.GetAttrib(QStringLiteral("flag")), QStringLiteral("a b"));
    EXPECT_TRUE(xml.GetAttrib(QStringLiteral("Name")).isEmpty()); // case-sensitive
    // Names must match whole: nam is a prefix of name and finds nothing.
    EXPECT_TRUE(xml.GetAttrib(QStringLiteral("nam")).isEmpty());
    ASSERT_TRUE(xml.FindElem(QStringLiteral("Item")));
    // The '>' inside the quoted value does not end the tag, so the later attributes are still
    // read.
    EXPECT_EQ(xml.GetAttrib(QStringLiteral("text")), QStringLiteral("x > y"));
    // With name repeated, the first occurrence wins.
    EXPECT_EQ(xml.GetAttrib(QStringLiteral("name")), QStringLiteral("second"));
    // An attribute without a value reads as empty, the same as a missing one.
    EXPECT_TRUE(xml.GetAttrib(QStringLiteral("disabled")).isEmpty());
    ASSERT_TRUE(xml.FindElem(QStringLiteral("Item")));
    EXPECT_TRUE(xml.GetAttrib(QStringLiteral("name")).isEmpty());
}

TEST(XMarkup, GetDataDecodesReferencesAndSections)
{
    struct Case
    {
        const char* content;
        const char* expected;
    };
    // Covers named references, decimal and hex character references up to one outside the BMP, a
    // CDATA section kept verbatim (including the &amp; inside it), and comments and processing
    // instructions dropped from the data. The last case has an unknown name, code point zero, a
    // surrogate, a value above the Unicode range, a reference without its semicolon and a bare
    // ampersand.
    const Case cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
        {"<![CDATA[<x>&amp;]]>!", "<x>&amp;!"},
        {"a<!-- note -->b<?pi x?>c", "abc"},
        // Not references: kept as written.
        {"&foo; &#0; &#xD800; &#x110000; &#12 &", "&foo; &#0; &#xD800; &#x110000; &#12 &"},
    };
    for (const Case& c : cases) {
        CXMarkup xml;
        xml.SetDoc(QStringLiteral("<R>") + QString::fromUtf8(c.content) + QStringLiteral("</R>"));
        ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
        EXPECT_EQ(xml.GetData(), QString::fromUtf8(c.expected)) << c.content;
    }
}

TEST(XMarkup, RemoveElemTakesLeadingWhiteSpaceAndStepsBack)
{
    CXMarkup xml;
    xml.SetDoc(crlf("<R>\n<a>1</a>\n<b>2</b>\n<c>3</c>\n</R>\n"));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem(QStringLiteral("b")));
    // Removing b also removes the CRLF before it, and the main position moves back to the previous
    // sibling a.
    ASSERT_TRUE(xml.RemoveElem());
    EXPECT_EQ(xml.GetTagName(), QStringLiteral("a"));
    EXPECT_EQ(xml.GetDoc(), crlf("<R>\n<a>1</a>\n<c>3</c>\n</R>\n"));

    ASSERT_TRUE(xml.RemoveElem()); // the first child: no main position afterwards
    EXPECT_TRUE(xml.GetTagName().isEmpty());
    // With no main position the search starts at the first child again, so c is found.
    ASSERT_TRUE(xml.FindElem(QStringLiteral("c")));
    ASSERT_TRUE(xml.RemoveElem());
    // Nothing is left at the main position to remove.
    EXPECT_FALSE(xml.RemoveElem());
    // Each removed element took its leading line break with it, so only the break before </R> is
    // left.
    EXPECT_EQ(xml.GetDoc(), crlf("<R>\n</R>\n"));
}

TEST(XMarkup, RejectsTagNamesThatWouldBreakTheDocument)
{
    CXMarkup xml;
    xml.SetDoc(CXMarkup::declaration());
    // Refuses an empty name and names holding a space, '>', '/' or '<'. The check below shows that
    // none of the refused calls changed the document.
    for (const QString& bad : {QString(), QStringLiteral("a b"), QStringLiteral("a>b"),
                               QStringLiteral("a/"), QStringLiteral("<a")}) {
        EXPECT_FALSE(xml.AddElem(bad)) << qPrintable(bad);
    }
    EXPECT_EQ(xml.GetDoc(), CXMarkup::declaration());
}

TEST_F(XMarkupFiles, ByteOrderMarksAreKeptAndDecideTheEncoding)
{
    const QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                           "<R>é€ \xF0\x9F\x98\x80</R>\r\n");
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // Builds UTF-16 little-endian and big-endian bytes by hand, one QChar code unit at a time,
    // each array starting with its byte-order mark. Iterating QString yields UTF-16 code units, so
    // the emoji comes out as its surrogate pair.
    QByteArray le("\xFF\xFE");
    QByteArray be("\xFE\xFF");
    for (const QChar c : text) {
        le += char(c.unicode() & 0xFF);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xFF);
    }
    // The same text in four encodings: UTF-8 with and without a BOM, and both UTF-16 byte orders.
    const Case cases[] = {
        {"utf8bom.xml", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf16le.xml", le},
        {"utf16be.xml", be},
        {"plain.xml", text.toUtf8()},
    };
    for (const Case& c : cases) {
        const QString file = write(c.name, c.bytes);
        CXMarkup xml;
        ASSERT_TRUE(xml.Load(file)) << c.name;
        // GetDoc gives the decoded text without a BOM whatever the file encoding, even for the
        // UTF-16 files whose declaration says UTF-8.
        EXPECT_EQ(xml.GetDoc(), text) << c.name;
        ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
        EXPECT_EQ(xml.GetData(), QString::fromUtf8("é€ \xF0\x9F\x98\x80")) << c.name;
        ASSERT_TRUE(xml.Save(file));
        // Saving must write the original bytes back, so the BOM and byte order chosen at Load are
        // kept.
        EXPECT_EQ(read(file), c.bytes) << c.name;
    }
}

TEST_F(XMarkupFiles, DeclaredAndGuessedSingleByteEncodings)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString data;
    };
    // The two declared cases share bytes, so the expected data shows that the declared name
    // decides the mapping: ISO-8859-1 keeps 0x80 as U+0080, while windows-1252 reads it as the
    // euro sign. Without a declaration, valid UTF-8 is read as UTF-8.
    const Case cases[] = {
        {"latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<R>\xE9\x80</R>",
         QString::fromUtf8("é\xC2\x80")},
        {"cp1252.xml", "<?xml version='1.0' encoding='windows-1252'?><R>\xE9\x80\x9F\x81</R>",
         QString::fromUtf8("é€Ÿ\xC2\x81")},
        // No declaration and not valid UTF-8: the Windows code page.
        {"guess1252.xml", "<R>\x80 \x93quoted\x94</R>", QString::fromUtf8("€ “quoted”")},
        {"guessutf8.xml", "<R>\xE2\x82\xAC</R>", QString::fromUtf8("€")},
    };
    for (const Case& c : cases) {
        const QString file = write(c.name, c.bytes);
        CXMarkup xml;
        ASSERT_TRUE(xml.Load(file)) << c.name;
        ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
        EXPECT_EQ(xml.GetData(), c.data) << c.name;
    }

    // Saved back in the declared encoding; a character it lacks becomes a
    // character reference rather than a question mark.
    CXMarkup xml;
    ASSERT_TRUE(xml.Load(path("latin1.xml")));
    ASSERT_TRUE(xml.FindElem(QStringLiteral("R")));
    // The euro sign has no ISO-8859-1 code.
    ASSERT_TRUE(xml.SetData(QString::fromUtf8("é€")));
    ASSERT_TRUE(xml.Save(path("latin1.xml")));
    EXPECT_EQ(read(path("latin1.xml")),
              QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<R>\xE9&#8364;</R>"));
    CXMarkup back;
    ASSERT_TRUE(back.Load(path("latin1.xml")));
    ASSERT_TRUE(back.FindElem(QStringLiteral("R")));
    // The reader decodes the character reference, so the text survives the round trip.
    EXPECT_EQ(back.GetData(), QString::fromUtf8("é€"));

    // Load replaces the document held by the reused object. An unedited windows-1252 file must
    // save back to the exact input bytes, single-quoted declaration included.
    ASSERT_TRUE(xml.Load(path("cp1252.xml")));
    ASSERT_TRUE(xml.Save(path("cp1252.xml")));
    EXPECT_EQ(read(path("cp1252.xml")), cases[1].bytes);
}

TEST_F(XMarkupFiles, FileErrorsAreReported)
{
    CXMarkup xml;
    EXPECT_FALSE(xml.Load(path("missing.xml")));
    // A directory cannot be loaded as a document.
    EXPECT_FALSE(xml.Load(m_dir.path()));
    // Runs only where /dev/zero exists.
    if (QFile::exists(QStringLiteral("/dev/zero"))) {
        EXPECT_FALSE(xml.Load(QStringLiteral("/dev/zero"))); // endless, refused at the cap
    }
    xml.SetDoc(CXMarkup::declaration());
    // Save does not create missing folders.
    EXPECT_FALSE(xml.Save(path("no/such/folder/x.xml")));
    // Saving onto a directory must fail and leave the directory in place.
    EXPECT_FALSE(xml.Save(m_dir.path()));
    EXPECT_TRUE(QDir(m_dir.path()).exists());
}

// A settings file cut off by a full disk would be read as broken at every
// later start; the old file must stay as it was instead.
TEST_F(XMarkupFiles, SaveOnAFullDiskKeepsTheOldFile)
{
    CXMarkup xml;
    xml.SetDoc(CXMarkup::declaration());
    xml.AddElem(QStringLiteral("Preferences"));
    ASSERT_TRUE(xml.Save(path("preference.xml")));
    const QByteArray before = read(path("preference.xml"));
    xml.IntoElem();
    // The 3000 characters take the document well past the 512-byte limit set below.
    xml.AddElem(QStringLiteral("OutputFolderPath"), QString(3000, QLatin1Char('d')));
    {
        // The limit object lives only in this block, so it is gone before the reads below.
        FileSizeLimit limit(512);
        EXPECT_FALSE(xml.Save(path("preference.xml")));
    }
    // The old bytes must survive unchanged.
    EXPECT_EQ(read(path("preference.xml")), before);
    // No temporary or partial file may be left beside it, hidden ones included.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("preference.xml")});
}

TEST(XMarkupRobustness, TruncatedDocumentKeepsWhatWasParsed)
{
    const QString full =
        crlf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!-- kept --><WatermarkConf>\n<Text>\n<textContent>a &amp; b</textContent>\n"
             "<Font>1,2,3</Font>\n</Text>\n<Image>\n<ImagePathName/>\n</Image>\n"
             "</WatermarkConf>\n");
    // fontTag + 6 and imageTag + 7 are the first prefix lengths at which the six-character
    // "<Font>" and seven-character "<Image>" start tags are complete.
    const qsizetype fontTag = full.indexOf(QStringLiteral("<Font>"));
    const qsizetype imageTag = full.indexOf(QStringLiteral("<Image>"));
    // Parses every prefix of the document, from empty up to the whole text.
    for (qsizetype len = 0; len <= full.size(); ++len) {
        CXMarkup xml;
        const bool wellFormed = xml.SetDoc(full.left(len));
        // Only the final CRLF may be missing for the text to still count as well formed.
        EXPECT_EQ(wellFormed, len >= full.size() - 2) << len;
        const bool hasFont = len >= fontTag + 6;
        // The chain stops at the first failure, so the block runs only when the prefix reaches
        // into Text.
        if (xml.FindElem(QStringLiteral("WatermarkConf")) && xml.IntoElem() &&
            xml.FindElem(QStringLiteral("Text")) && xml.IntoElem()) {
            EXPECT_EQ(xml.FindElem(QStringLiteral("Font")), hasFont) << len;
            // Back at Text's level, so the next search looks among Text's later siblings.
            xml.OutOfElem();
            EXPECT_EQ(xml.FindElem(QStringLiteral("Image")), len >= imageTag + 7) << len;
            // Adding to a broken document still yields a findable element.
            ASSERT_TRUE(xml.AddElem(QStringLiteral("Added"), QStringLiteral("v"))) << len;
            EXPECT_EQ(xml.GetData(), QStringLiteral("v")) << len;
        } else {
            // When Text cannot be entered, the prefix cannot reach the complete <Font> tag, which
            // lies inside Text.
            EXPECT_FALSE(hasFont) << len;
        }
        // The result is not checked; the walk only has to finish.
        walkAll(xml, 100);
    }
}

TEST(XMarkupRobustness, ArbitraryTextNeverBreaksTheCursor)
{
    // A fixed seed makes every run generate the same texts.
    std::mt19937 rng(20240611);
    const char16_t alphabet[] = u"<>/?!-[]\"'=&#;x aAbB\r\nCDAT01";
    for (int round = 0; round < 400; ++round) {
        QString text;
        const int len = int(rng() % 200);
        for (int i = 0; i < len; ++i) {
            const auto pick = rng() % 40;
            // A pick below 29 takes an element of the alphabet array, whose last element is its
            // terminating null. Any other pick takes a random code unit below 0x3000, which is
            // never a surrogate.
            text += pick < 29 ? QChar(alphabet[pick]) : QChar(char16_t(rng() % 0x3000));
        }
        CXMarkup xml;
        xml.SetDoc(text);
        walkAll(xml, 1000);
        // Edits anywhere the cursor can stand must leave a usable cursor.
        for (int step = 0; step < 6; ++step) {
            // Random cursor moves and edits. After AddElem or SetData succeeds, the cursor must
            // stand on the element just changed, with the value given.
            switch (rng() % 5) {
            case 0:
                xml.FindElem(QString());
                break;
            case 1:
                xml.IntoElem();
                break;
            case 2:
                xml.OutOfElem();
                break;
            case 3:
                if (xml.AddElem(QStringLiteral("n"), QStringLiteral("<v>"))) {
                    EXPECT_EQ(xml.GetTagName(), QStringLiteral("n"));
                    EXPECT_EQ(xml.GetData(), QStringLiteral("<v>"));
                }
                break;
            default:
                if (xml.SetData(QStringLiteral("d&"))) {
                    EXPECT_EQ(xml.GetData(), QStringLiteral("d&"));
                } else {
                    // When SetData fails, RemoveElem is tried instead.
                    xml.RemoveElem();
                }
            }
        }
        walkAll(xml, 1000);
    }
}

TEST(XMarkupRobustness, DeepNestingAndStrayEndTags)
{
    const int depth = 100000;
    QString text;
    text.reserve(depth * 8);
    for (int i = 0; i < depth; ++i) {
        text += QLatin1String("<a>");
    }
    for (int i = 0; i < depth; ++i) {
        text += QLatin1String("</b>");
    }
    CXMarkup xml;
    // The stray </b> tags match nothing, so the text is not well formed, yet all 100000 nested a
    // elements are kept.
    EXPECT_FALSE(xml.SetDoc(text));
    // The walk descends through every level. The limit leaves room above depth, so a count of
    // exactly depth shows each a was found once.
    EXPECT_EQ(walkAll(xml, depth + 10), depth);
    ASSERT_TRUE(xml.AddElem(QStringLiteral("leaf"), 1)); // deep inside, after the walk
    EXPECT_EQ(xml.GetData(), QStringLiteral("1"));
}

TEST_F(XMarkupFiles, RandomBytesLoadSafely)
{
    std::mt19937 rng(77);
    const QString file = path("random.xml");
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes;
        const int len = int(rng() % 300);
        for (int i = 0; i < len; ++i) {
            // A quarter of the bytes come from markup characters and bytes that begin byte-order
            // marks; the rest are random.
            bytes += char(rng() % 4 == 0 ? "<>/&\xFF\xFE\xEF\xBB"[rng() % 8] : char(rng()));
        }
        // Every third round gets a prefix: odd rounds a UTF-16 little-endian BOM, even rounds a
        // Latin-1 declaration.
        if (round % 3 == 0) {
            bytes.prepend(round % 2 ? "\xFF\xFE" : "<?xml encoding=\"ISO-8859-1\"?>");
        }
        write("random.xml", bytes);
        CXMarkup xml;
        // Load must accept any bytes.
        ASSERT_TRUE(xml.Load(file));
        walkAll(xml, 1000);
        // Saving and loading again must reproduce GetDoc exactly, whatever encoding Load chose.
        ASSERT_TRUE(xml.Save(file));
        CXMarkup again;
        ASSERT_TRUE(again.Load(file));
        EXPECT_EQ(again.GetDoc(), xml.GetDoc()) << round;
    }
}
