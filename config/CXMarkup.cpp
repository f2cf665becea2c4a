/*
 * Holds an XML-like document as one string plus a flat element index, and lets callers read and
 * edit it through two cursors. Load picks the encoding from a byte order mark, from unmarked
 * UTF-16 seen by its leading "<?", or from the declared encoding; Save writes the text back the
 * same way and replaces the file as a whole. Indexer builds the index in a single pass and
 * tolerates broken markup, recording how far it got. Impl::parent is the element whose children
 * FindElem walks, and Impl::main is the current element or none. Every edit replaces a range of
 * the text, re-indexes the whole document, and finds both cursors again by the start offsets of
 * their tags.
 */
#include "config/CXMarkup.h"

#include "support/AtomicFile.h"
#include "support/TextDecoding.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <vector>

namespace ikm::config {

namespace {

// Marks a missing link in Element and an empty Impl::main cursor.
constexpr int kNone = -1;

// Our files are a few kilobytes; anything this large is not one of them, and
// refusing it keeps the index from eating the machine's memory.
constexpr qsizetype kMaxFileSize = 16 * 1024 * 1024;

// Line break written after each inserted element; AddElem also looks for it after an element's
// end.
const QString kCrLf = QStringLiteral("\r\n");

// One element of the index. Offsets are into the document text. Element 0 is
// the document itself, whose children are the top-level elements.
struct Element
{
    qsizetype start = 0;      // '<' of the start tag
    qsizetype tagEnd = 0;     // just after the start tag
    qsizetype contentEnd = 0; // '<' of the end tag; tagEnd for "<X/>"
    qsizetype end = 0;        // just after the end tag
    qsizetype nameLength = 0; // the name follows the '<'
    // Index into the same vector; only element 0, the document, keeps kNone.
    int parent = kNone;
    int firstChild = kNone;
    int lastChild = kNone;
    int prev = kNone;
    int next = kNone;
    bool emptyTag = false; // "<X/>"
    bool closed = false;   // false when the end tag is missing
};

using Bom = support::ByteOrderMark;

// Named is a name outside the fixed lists that Qt can both decode and encode. Unknown reads
// through decodeUtf8OrWindows1252 and writes as UTF-8.
enum class Encoding { Utf8, Utf16LE, Utf16BE, Latin1, Windows1252, Named, Unknown };

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Characters that end a tag name. isValidTagName rejects all of them, so a name added by AddElem
// is read back by the indexer in full.
bool endsName(QChar c)
{
    return isSpace(c) || c == u'/' || c == u'>' || c == u'<' || c == u'=' || c == u'"' ||
           c == u'\'';
}

bool isValidTagName(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    for (const QChar c : name) {
        // Also rejects control characters, '&', '!' and '?'. Any of these would let the new tag be
        // read as a reference, a declaration or a processing instruction.
        if (c.unicode() < 0x20 || endsName(c) || c == u'&' || c == u'!' || c == u'?') {
            return false;
        }
    }
    return true;
}

bool startsAt(QStringView text, qsizetype i, QStringView what)
{
    return text.mid(i).startsWith(what);
}

// Markup whose content is skipped up to its closing text: processing
// instructions, comments and CDATA sections.
struct Section
{
    QStringView open;
    QStringView close;
};

const Section* sectionAt(QStringView text, qsizetype i)
{
    // None of these openers is a prefix of another, so the order of the table does not matter.
    static constexpr Section kSections[] = {
        {u"<?", u"?>"}, {u"<!--", u"-->"}, {u"<![CDATA[", u"]]>"}};
    for (const Section& section : kSections) {
        if (startsAt(text, i, section.open)) {
            return &section;
        }
    }
    return nullptr;
}

// Builds the index of a document in one pass without recursion, so deep
// nesting and stray tags cost nothing extra: every element is pushed and
// popped at most once. Each construct has a step of its own; a step returns
// false when reading has to give up there.
class Indexer
{
public:
    // Element 0 spans the whole text. m_stop stays at the end unless reading gives up earlier.
    Indexer(const QString& text, std::vector<Element>& out)
        : m_text(text), m_n(text.size()), m_out(out)
    {
        m_out.clear();
        Element doc;
        doc.contentEnd = m_n;
        doc.end = m_n;
        doc.closed = true;
        m_out.push_back(doc);
        m_stop = m_n;
    }

    // False when the document is not well formed.
    bool run()
    {
        // Jumps from one '<' to the next; text between tags is never examined here.
        while (m_i < m_n) {
            const qsizetype lt = m_text.indexOf(u'<', m_i);
            if (lt < 0) {
                break;
            }
            m_i = lt;
            if (!step()) {
                m_ok = false;
                // The construct that could not be read marks where reading stopped; everything
                // after it is left out of the index.
                m_stop = m_i;
                break;
            }
        }
        // Elements still open are closed at the stop point with closed = false, and both
        // contentEnd and end sit there. m_open[0], the document, is never popped.
        while (m_open.size() > 1) {
            closeTop(m_stop, m_stop, false);
            m_ok = false;
        }
        // New top-level elements are then inserted before any unreadable tail instead of after it.
        m_out[0].contentEnd = m_stop;
        // Well formed also requires exactly one top-level element. For example, "<a/><b/>" indexes
        // both elements but returns false.
        return m_ok && m_roots == 1;
    }

private:
    bool step()
    {
        if (const Section* section = sectionAt(m_text, m_i)) {
            return skipSection(*section);
        }
        // Sections are tried first, so "<!--" and "<![CDATA[" are never taken as declarations.
        if (startsAt(m_text, m_i, u"<!")) {
            return skipDeclaration();
        }
        if (startsAt(m_text, m_i, u"</")) {
            endTag();
            return true;
        }
        return startTag();
    }

    // Processing instructions, comments and CDATA: skipped to their end.
    bool skipSection(const Section& section)
    {
        // The search starts past the opener, so "<!-->" is not closed by its own dashes. An
        // unterminated section stops reading.
        const qsizetype j = m_text.indexOf(section.close, m_i + section.open.size());
        if (j < 0) {
            return false;
        }
        m_i = j + section.close.size();
        return true;
    }

    // DOCTYPE and friends: '>' inside the internal subset or quotes does not end it.
    bool skipDeclaration()
    {
        // depth tracks the '[' ... ']' internal subset and is clamped at zero, so a stray ']'
        // cannot make it negative. A quote suspends both brackets and '>'.
        int depth = 0;
        QChar quote;
        for (qsizetype k = m_i + 2; k < m_n; ++k) {
            const QChar c = m_text[k];
            if (!quote.isNull()) {
                if (c == quote) {
                    quote = QChar();
                }
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'[') {
                ++depth;
            } else if (c == u']') {
                depth = std::max(0, depth - 1);
            } else if (c == u'>' && depth == 0) {
                m_i = k + 1;
                return true;
            }
        }
        // The text ended before the declaration closed.
        return false;
    }

    void endTag()
    {
        qsizetype k = m_i + 2;
        while (k < m_n && !endsName(m_text[k])) {
            ++k;
        }
        const QStringView name = m_text.mid(m_i + 2, k - (m_i + 2));
        // The scan stops at a '<', so an end tag missing its '>' does not swallow the tag after
        // it.
        while (k < m_n && m_text[k] != u'>' && m_text[k] != u'<') {
            ++k;
        }
        const bool terminated = k < m_n && m_text[k] == u'>';
        const qsizetype after = terminated ? k + 1 : k;
        if (!terminated) {
            m_ok = false;
        }
        // m_openNames counts open elements per name, which answers "is this name open at all?"
        // without scanning the stack. For "<a><b></a>", b is closed at the "</a>" with closed =
        // false, and then a closes normally.
        if (m_openNames.value(name) > 0) {
            // Elements left open inside the matching one end where it ends.
            while (openName() != name) {
                closeTop(m_i, m_i, false);
                m_ok = false;
            }
            closeTop(m_i, after, true);
        } else {
            // An end tag that matches nothing open is skipped, and the document is no longer well
            // formed.
            m_ok = false; // lone end tag
        }
        m_i = after;
    }

    bool startTag()
    {
        qsizetype k = m_i + 1;
        while (k < m_n && !endsName(m_text[k])) {
            ++k;
        }
        // A '<' followed at once by a name-ending character, as in "< a" or "<>", is passed over
        // one character at a time.
        if (k == m_i + 1) {
            m_ok = false; // a '<' that starts no tag; read it as text
            m_i = m_i + 1;
            return true;
        }
        const qsizetype nameLength = k - (m_i + 1);
        const TagEnd end = findTagEnd(k);
        if (!end.terminated) {
            m_ok = false;
            // When the tag stopped at a '<', reading resumes there and the broken tag is not
            // indexed. For "<a <b/>", only b enters the index.
            if (end.runaway || end.at >= m_n) {
                return false;
            }
            m_i = end.at;
            return true;
        }
        addElement(nameLength, end.at, end.emptyTag);
        m_i = end.at;
        return true;
    }

    struct TagEnd
    {
        qsizetype at = 0; // after the tag when terminated, else where reading stopped
        bool terminated = false;
        bool emptyTag = false;
        bool runaway = false; // an unclosed quote
    };

    // The end of a start tag whose name ends at `k`; quoted values may hold '>'.
    TagEnd findTagEnd(qsizetype k) const
    {
        TagEnd end;
        while (k < m_n) {
            const QChar c = m_text[k];
            if (c == u'>') {
                end.terminated = true;
                ++k;
                break;
            }
            if (c == u'/' && k + 1 < m_n && m_text[k + 1] == u'>') {
                end.terminated = true;
                end.emptyTag = true;
                k += 2;
                break;
            }
            if (c == u'"' || c == u'\'') {
                // A quoted value is jumped over whole, so in <a x=">"> the quoted '>' does not end
                // the tag.
                const qsizetype q = m_text.indexOf(c, k + 1);
                if (q < 0) {
                    end.runaway = true;
                    break;
                }
                k = q + 1;
                continue;
            }
            // A '<' outside quotes means this start tag never closed.
            if (c == u'<') {
                break;
            }
            ++k;
        }
        end.at = k;
        return end;
    }

    // The start tag at m_i, ending at `tagEnd`, as the last child of the
    // innermost open element.
    void addElement(qsizetype nameLength, qsizetype tagEnd, bool emptyTag)
    {
        // The innermost open element is the top of m_open.
        const int parent = m_open.back();
        const int index = int(m_out.size());
        Element e;
        e.start = m_i;
        e.tagEnd = tagEnd;
        e.nameLength = nameLength;
        e.parent = parent;
        e.emptyTag = emptyTag;
        // An empty tag is complete at once and never goes on the open stack.
        if (emptyTag) {
            e.contentEnd = tagEnd;
            e.end = tagEnd;
            e.closed = true;
        }
        Element& p = m_out[std::size_t(parent)];
        // Children are appended, so prev and next form the sibling list in document order.
        if (p.lastChild == kNone) {
            p.firstChild = index;
        } else {
            m_out[std::size_t(p.lastChild)].next = index;
            e.prev = p.lastChild;
        }
        p.lastChild = index;
        // Counted for the single-root rule in run().
        if (parent == 0) {
            ++m_roots;
        }
        // p is not used after this push, which may move the vector's storage.
        m_out.push_back(e);
        if (!emptyTag) {
            m_open.push_back(index);
            // The key views m_text, which views the caller's string, so it stays valid for the
            // Indexer's lifetime.
            ++m_openNames[m_text.mid(m_i + 1, nameLength)];
        }
    }

    QStringView openName() const
    {
        const Element& e = m_out[std::size_t(m_open.back())];
        return m_text.mid(e.start + 1, e.nameLength);
    }

    void closeTop(qsizetype contentEnd, qsizetype end, bool closed)
    {
        Element& e = m_out[std::size_t(m_open.back())];
        e.contentEnd = contentEnd;
        e.end = end;
        e.closed = closed;
        // A count that drops to zero is erased, so value() returns 0 for names no longer open.
        auto it = m_openNames.find(openName());
        if (it != m_openNames.end() && --it.value() == 0) {
            m_openNames.erase(it);
        }
        m_open.pop_back();
    }

    const QStringView m_text;
    const qsizetype m_n;
    std::vector<Element>& m_out;
    std::vector<int> m_open{0};
    QHash<QStringView, int> m_openNames;
    bool m_ok = true;
    int m_roots = 0;
    qsizetype m_i = 0;
    // Where reading gave up (an unterminated comment, quote, ...): elements
    // left open end there, so text added to them lands before the debris.
    qsizetype m_stop = 0;
};

// Index of the document; returns false when it is not well formed.
bool parseDocument(const QString& text, std::vector<Element>& out)
{
    return Indexer(text, out).run();
}

// Escapes only '<', '&' and '>'; quotes are left as they stand.
QString escapeData(const QString& data)
{
    QString out;
    out.reserve(data.size());
    for (const QChar c : data) {
        if (c == u'<') {
            out += QLatin1String("&lt;");
        } else if (c == u'&') {
            out += QLatin1String("&amp;");
        } else if (c == u'>') {
            out += QLatin1String("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

void appendCodePoint(QString& out, char32_t cp)
{
    // Code points above U+FFFF become a surrogate pair.
    if (QChar::requiresSurrogates(cp)) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(char16_t(cp));
    }
}

// Decodes "&...;" at `text[i]`; returns the length consumed, 0 when it is not
// a reference we know (the '&' is then kept as it stands).
qsizetype decodeReference(QStringView text, qsizetype i, QString& out)
{
    static constexpr struct
    {
        const char16_t* name;
        char16_t ch;
    } kNamed[] = {
        {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    // Named references are matched case-sensitively and must include their ';'.
    for (const auto& named : kNamed) {
        const QStringView name(named.name);
        if (text.mid(i).startsWith(name)) {
            out += QChar(named.ch);
            return name.size();
        }
    }
    // Needs at least "&#" and one more character.
    if (i + 2 >= text.size() || text[i + 1] != u'#') {
        return 0;
    }
    qsizetype k = i + 2;
    int base = 10;
    // Only a lowercase 'x' selects hex. "&#X41;" then finds no digits and is kept as text.
    if (text[k] == u'x') {
        base = 16;
        ++k;
    }
    const qsizetype digitsStart = k;
    char32_t value = 0;
    for (; k < text.size(); ++k) {
        const char16_t c = text[k].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        }
        if (d < 0) {
            break;
        }
        value = value * char32_t(base) + char32_t(d);
        // Giving up once past U+10FFFF keeps a long run of digits from overflowing. "&#x110000;"
        // is kept as text.
        if (value > 0x10FFFF) {
            return 0;
        }
    }
    // Rejects a reference with no digits, no ';', the value zero, or a surrogate code point.
    if (k == digitsStart || k >= text.size() || text[k] != u';' || value == 0 ||
        (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    appendCodePoint(out, value);
    // Length consumed: for "&#x41;" at i = 0 the loop stops at k = 5, so 6 characters are used and
    // 'A' is appended.
    return k + 1 - i;
}

// Turns raw content or attribute text into plain text: references are decoded, CDATA is kept
// verbatim, and comments and processing instructions are dropped.
QString decodeContent(QStringView content)
{
    QString out;
    out.reserve(content.size());
    qsizetype i = 0;
    const qsizetype n = content.size();
    while (i < n) {
        const QChar c = content[i];
        if (c == u'&') {
            const qsizetype used = decodeReference(content, i, out);
            if (used > 0) {
                i += used;
                continue;
            }
        } else if (c == u'<') {
            struct Section
            {
                const char16_t* open;
                const char16_t* close;
                bool keep;
            };
            static constexpr Section kSections[] = {
                {u"<![CDATA[", u"]]>", true}, {u"<!--", u"-->", false}, {u"<?", u"?>", false}};
            bool handled = false;
            for (const Section& s : kSections) {
                const QStringView open(s.open);
                if (!content.mid(i).startsWith(open)) {
                    continue;
                }
                qsizetype close = content.indexOf(QStringView(s.close), i + open.size());
                const qsizetype stop = close < 0 ? n : close;
                if (s.keep) {
                    out += content.mid(i + open.size(), stop - (i + open.size()));
                }
                // An unterminated section runs to the end of the content.
                i = close < 0 ? n : close + QStringView(s.close).size();
                handled = true;
                break;
            }
            if (handled) {
                continue;
            }
        }
        // Anything else is copied as it stands, including a '&' that decodeReference did not
        // accept.
        out += c;
        ++i;
    }
    return out;
}

// The `encoding` pseudo-attribute of a leading XML declaration; empty when
// there is none.
QString declaredEncoding(QStringView text)
{
    // Only a declaration at the very start counts.
    if (!text.startsWith(u"<?xml")) {
        return {};
    }
    // An unterminated declaration is searched to the end of the given text.
    const qsizetype end = text.indexOf(u"?>");
    const QStringView decl = end < 0 ? text : text.left(end);
    qsizetype k = decl.indexOf(u"encoding");
    if (k < 0) {
        return {};
    }
    // Skips the eight letters of "encoding".
    k += 8;
    while (k < decl.size() && isSpace(decl[k])) {
        ++k;
    }
    if (k >= decl.size() || decl[k] != u'=') {
        return {};
    }
    ++k;
    while (k < decl.size() && isSpace(decl[k])) {
        ++k;
    }
    if (k >= decl.size() || (decl[k] != u'"' && decl[k] != u'\'')) {
        return {};
    }
    const QChar quote = decl[k];
    const qsizetype close = decl.indexOf(quote, k + 1);
    if (close < 0) {
        return {};
    }
    return decl.mid(k + 1, close - k - 1).trimmed().toString();
}

Encoding encodingFromName(const QString& name)
{
    // Names are compared case-insensitively.
    const QString n = name.toLower();
    if (n.isEmpty()) {
        return Encoding::Unknown;
    }
    if (n == u"utf-8" || n == u"utf8") {
        return Encoding::Utf8;
    }
    // UTF-16 and UCS-2 without a byte order are taken as little-endian.
    if (n == u"utf-16" || n == u"utf16" || n == u"utf-16le" || n == u"ucs-2") {
        return Encoding::Utf16LE;
    }
    if (n == u"utf-16be") {
        return Encoding::Utf16BE;
    }
    if (n == u"iso-8859-1" || n == u"iso8859-1" || n == u"iso_8859-1" || n == u"latin1" ||
        n == u"latin-1" || n == u"l1" || n == u"us-ascii" || n == u"ascii" || n == u"cp819") {
        return Encoding::Latin1;
    }
    if (n == u"windows-1252" || n == u"cp1252" || n == u"x-cp1252") {
        return Encoding::Windows1252;
    }
    // Qt codec names are accepted only when they work in both directions, because Save encodes
    // with the same name that Load decoded with.
    if (QStringDecoder(n.toLatin1().constData()).isValid() &&
        QStringEncoder(n.toLatin1().constData()).isValid()) {
        return Encoding::Named;
    }
    return Encoding::Unknown;
}

QByteArray encodeUtf16(const QString& text, bool bigEndian)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        // Each UTF-16 unit becomes two bytes; surrogates pass through unchanged.
        const char lo = char(c.unicode() & 0xFF);
        const char hi = char(c.unicode() >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// Single-byte encodings: a character the encoding lacks is written as a
// character reference instead of '?', so no text is lost.
template <typename ByteOf> QByteArray encodeSingleByte(const QString& text, ByteOf byteOf)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const int b = byteOf(c);
        if (b >= 0) {
            out += char(b);
            continue;
        }
        char32_t cp = c;
        // A surrogate pair becomes one reference, so U+1F600 is written as "&#128512;".
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            ++i;
        }
        out += "&#" + QByteArray::number(quint32(cp)) + ';';
    }
    return out;
}

int latin1Byte(char16_t c)
{
    // Every unit up to 0xFF maps to its own byte, including for the ASCII names.
    return c <= 0xFF ? int(c) : -1;
}

QString decodeBytes(const QByteArray& bytes, Encoding encoding, const QString& name)
{
    switch (encoding) {
    case Encoding::Utf8:
        return QString::fromUtf8(bytes);
    case Encoding::Utf16LE:
        return support::decodeUtf16(bytes, false);
    case Encoding::Utf16BE:
        return support::decodeUtf16(bytes, true);
    case Encoding::Latin1:
        return QString::fromLatin1(bytes);
    case Encoding::Windows1252:
        return support::decodeWindows1252(bytes);
    case Encoding::Named: {
        QStringDecoder decoder(name.toLatin1().constData());
        return decoder(bytes);
    }
    case Encoding::Unknown:
        break;
    }
    // Unknown, including an empty name, ends up here.
    return support::decodeUtf8OrWindows1252(bytes);
}

} // namespace

// text is the only source of truth; elems is rebuilt from it after every change. parent 0 means
// the top level.
struct CXMarkup::Impl
{
    QString text;
    std::vector<Element> elems;
    int parent = 0;
    int main = kNone;
    Bom bom = Bom::None;
    bool wellFormed = false;

    void parse()
    {
        // Re-indexing resets the cursors to the top level with nothing selected.
        wellFormed = parseDocument(text, elems);
        parent = 0;
        main = kNone;
    }

    QStringView name(int i) const
    {
        const Element& e = elems[std::size_t(i)];
        return QStringView(text).mid(e.start + 1, e.nameLength);
    }

    // Elements are appended in the order their start tags appear, so elems[1..] is sorted by start
    // and can be binary searched.
    int findByStart(qsizetype start) const
    {
        const auto first = elems.begin() + 1;
        const auto it = std::lower_bound(first, elems.end(), start,
                                         [](const Element& e, qsizetype s) { return e.start < s; });
        return (it != elems.end() && it->start == start) ? int(it - elems.begin()) : kNone;
    }

    // Replaces text[from, from + length) and re-indexes; the cursors are found
    // again by where their start tags now stand (-1: top level / none).
    void edit(qsizetype from, qsizetype length, const QString& with, qsizetype parentStart,
              qsizetype mainStart)
    {
        // All offsets taken before the edit are stale afterwards; callers pass starts computed for
        // the new text.
        text.replace(from, length, with);
        parse();
        if (parentStart >= 0) {
            const int p = findByStart(parentStart);
            // If the parent is not found again, the cursor falls back to the top level.
            parent = p == kNone ? 0 : p;
        }
        if (mainStart >= 0) {
            main = findByStart(mainStart);
            if (main != kNone) {
                // A re-found current element overrides the parent with its own parent.
                parent = elems[std::size_t(main)].parent;
            }
        }
    }

    // -1 stands for the top level, which edit() leaves as is.
    qsizetype parentStart() const { return parent == 0 ? -1 : elems[std::size_t(parent)].start; }

    // The start tag of element `i` without its closing "/>" or ">".
    QString openTagBody(int i) const
    {
        const Element& e = elems[std::size_t(i)];
        // Drops the "/>" or ">". For "<a x='1' />", the space is trimmed too, leaving "<a x='1'".
        qsizetype stop = e.tagEnd - (e.emptyTag ? 2 : 1);
        // Stray slashes would make the rewritten tag empty again.
        while (stop > e.start + 1 + e.nameLength &&
               (isSpace(text[stop - 1]) || text[stop - 1] == u'/')) {
            --stop;
        }
        return text.mid(e.start, stop - e.start);
    }
};

CXMarkup::CXMarkup() : d(std::make_unique<Impl>())
{
    // The empty text yields no elements, so a new document is not well formed.
    d->parse();
}

CXMarkup::~CXMarkup() = default;

QString CXMarkup::declaration()
{
    // A fixed UTF-8 declaration ending in CRLF, for callers building a document from scratch.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
}

bool CXMarkup::SetDoc(const QString& text)
{
    // Dropping the mark makes Save follow the text's own declaration.
    d->text = text;
    d->bom = Bom::None;
    d->parse();
    return d->wellFormed;
}

QString CXMarkup::GetDoc() const
{
    return d->text;
}

bool CXMarkup::Load(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Checked up front and again for each chunk, since the reported size may not match what can be
    // read.
    if (file.size() > kMaxFileSize) {
        return false;
    }
    // In pieces: a device that reports no size may still be endless.
    QByteArray bytes;
    bytes.reserve(qsizetype(file.size()));
    char chunk[16384];
    qint64 got = 0;
    while ((got = file.read(chunk, sizeof chunk)) > 0) {
        if (bytes.size() + got > kMaxFileSize) {
            return false;
        }
        bytes.append(chunk, qsizetype(got));
    }
    if (got < 0) {
        return false;
    }

    // A byte order mark wins. Next comes unmarked UTF-16 recognised by its leading "<?" in either
    // byte order. Otherwise the declared encoding decides.
    const Bom bom = support::byteOrderMarkOf(bytes);
    QString text;
    if (bom != Bom::None) {
        text = support::decodeText(bytes);
    } else if (bytes.startsWith(QByteArray("<\0?\0", 4))) {
        text = support::decodeUtf16(bytes, false); // UTF-16 without a mark, seen by its first '<'
    } else if (bytes.startsWith(QByteArray("\0<\0?", 4))) {
        text = support::decodeUtf16(bytes, true);
    } else {
        // Reading as Latin-1 keeps each byte as one character, so an ASCII declaration is found
        // under any single-byte or UTF-8 encoding.
        const QString name = declaredEncoding(QString::fromLatin1(bytes.left(1024)));
        text = decodeBytes(bytes, encodingFromName(name), name);
    }
    d->text = text;
    d->bom = bom;
    d->parse();
    // Returns true whenever the bytes were read; a badly formed document is still indexed as far
    // as it goes.
    return true;
}

bool CXMarkup::Save(const QString& path) const
{
    QByteArray out;
    switch (d->bom) {
    case Bom::Utf8:
        // A mark read on Load is written back, followed by the text in that encoding.
        out = "\xEF\xBB\xBF" + d->text.toUtf8();
        break;
    case Bom::Utf16LE:
        out = "\xFF\xFE" + encodeUtf16(d->text, false);
        break;
    case Bom::Utf16BE:
        out = "\xFE\xFF" + encodeUtf16(d->text, true);
        break;
    case Bom::None: {
        // A mark, when there was one, decides how the file is read back, so it
        // decides the encoding too; otherwise the declaration does.
        const QString name = declaredEncoding(d->text);
        // UTF-8 and Unknown both write UTF-8.
        switch (encodingFromName(name)) {
        case Encoding::Utf16LE:
            out = encodeUtf16(d->text, false);
            break;
        case Encoding::Utf16BE:
            out = encodeUtf16(d->text, true);
            break;
        case Encoding::Latin1:
            out = encodeSingleByte(d->text, latin1Byte);
            break;
        case Encoding::Windows1252:
            out = encodeSingleByte(d->text, support::windows1252Byte);
            break;
        case Encoding::Named: {
            QStringEncoder encoder(name.toLatin1().constData());
            out = encoder(d->text);
            break;
        }
        case Encoding::Utf8:
        case Encoding::Unknown:
            out = d->text.toUtf8();
            break;
        }
        break;
    }
    }

    return support::writeFileAtomically(path, out).ok();
}

bool CXMarkup::FindElem(const QString& tagName)
{
    // Continues after the current element, or starts at the parent's first child when none is
    // selected. An empty name matches any tag, so repeated calls walk every sibling in order.
    int i = d->main == kNone ? d->elems[std::size_t(d->parent)].firstChild
                             : d->elems[std::size_t(d->main)].next;
    for (; i != kNone; i = d->elems[std::size_t(i)].next) {
        if (tagName.isEmpty() || d->name(i) == tagName) {
            d->main = i;
            return true;
        }
    }
    return false;
}

bool CXMarkup::IntoElem()
{
    if (d->main == kNone) {
        return false;
    }
    // The current element becomes the parent, and the next FindElem starts at its first child.
    d->parent = d->main;
    d->main = kNone;
    return true;
}

bool CXMarkup::OutOfElem()
{
    // The cursor cannot rise above the top level.
    if (d->parent == 0) {
        return false;
    }
    // The parent becomes current again, so FindElem continues with its next sibling.
    d->main = d->parent;
    d->parent = d->elems[std::size_t(d->parent)].parent;
    return true;
}

QString CXMarkup::GetData() const
{
    if (d->main == kNone) {
        return {};
    }
    const Element& e = d->elems[std::size_t(d->main)];
    if (e.firstChild != kNone) {
        return {}; // mixed content is not data
    }
    // For "<X/>", tagEnd equals contentEnd, so the data is empty.
    return decodeContent(QStringView(d->text).mid(e.tagEnd, e.contentEnd - e.tagEnd));
}

QString CXMarkup::GetAttrib(const QString& name) const
{
    if (d->main == kNone || name.isEmpty()) {
        return {};
    }
    const Element& e = d->elems[std::size_t(d->main)];
    // Scans the start tag after its name.
    const qsizetype from = e.start + 1 + e.nameLength;
    const QStringView tag = QStringView(d->text).mid(from, e.tagEnd - from);
    const qsizetype n = tag.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (isSpace(tag[i]) || tag[i] == u'/' || tag[i] == u'>')) {
            ++i;
        }
        const qsizetype nameStart = i;
        while (i < n && !isSpace(tag[i]) && tag[i] != u'=' && tag[i] != u'/' && tag[i] != u'>') {
            ++i;
        }
        const QStringView attrName = tag.mid(nameStart, i - nameStart);
        while (i < n && isSpace(tag[i])) {
            ++i;
        }
        // Each pass consumes at least one character, so the loop always ends.
        if (i >= n || tag[i] != u'=') {
            continue; // a name without a value
        }
        ++i;
        while (i < n && isSpace(tag[i])) {
            ++i;
        }
        qsizetype valueStart = i;
        qsizetype valueEnd = i;
        // An unclosed quote runs the value to the end of the tag.
        if (i < n && (tag[i] == u'"' || tag[i] == u'\'')) {
            const QChar quote = tag[i];
            valueStart = i + 1;
            const qsizetype close = tag.indexOf(quote, valueStart);
            valueEnd = close < 0 ? n : close;
            i = close < 0 ? n : close + 1;
        } else {
            while (i < n && !isSpace(tag[i]) && tag[i] != u'>') {
                ++i;
            }
            valueEnd = i;
        }
        // The first match wins. The comparison is case-sensitive, and the value is decoded like
        // content.
        if (attrName == name) {
            return decodeContent(tag.mid(valueStart, valueEnd - valueStart));
        }
    }
    return {};
}

bool CXMarkup::SetData(const QString& data)
{
    if (d->main == kNone) {
        return false;
    }
    // A copy, because edit() rebuilds elems.
    const Element e = d->elems[std::size_t(d->main)];
    const QString escaped = escapeData(data);
    const QString name = d->name(d->main).toString();
    const qsizetype parentStart = d->parentStart();
    // Empty data collapses the element to "<X .../>", keeping its attributes.
    if (escaped.isEmpty()) {
        if (!e.emptyTag) {
            d->edit(e.start, e.end - e.start, d->openTagBody(d->main) + QStringLiteral("/>"),
                    parentStart, e.start);
        }
    } else if (e.emptyTag) {
        // An empty tag is expanded into a start tag, the data and an end tag.
        d->edit(e.start, e.end - e.start,
                d->openTagBody(d->main) + u'>' + escaped + QStringLiteral("</") + name + u'>',
                parentStart, e.start);
    } else {
        // An element whose end tag was missing gets one now.
        const QString tail = e.closed ? QString() : QStringLiteral("</") + name + u'>';
        // Only the content is replaced, so attributes and children's absence stay as they were.
        d->edit(e.tagEnd, e.contentEnd - e.tagEnd, escaped + tail, parentStart, e.start);
    }
    // The current element is re-found by its start, which the edit does not move.
    return d->main != kNone;
}

bool CXMarkup::SetData(int value)
{
    return SetData(QString::number(value));
}

bool CXMarkup::AddElem(const QString& tagName, const QString& data)
{
    if (!isValidTagName(tagName)) {
        return false;
    }
    const QString escaped = escapeData(data);
    const QString element =
        escaped.isEmpty() ? u'<' + tagName + QStringLiteral("/>")
                          : u'<' + tagName + u'>' + escaped + QStringLiteral("</") + tagName + u'>';
    const QString& text = d->text;
    const qsizetype parentStart = d->parentStart();

    // Puts the element on a line of its own at `pos`. Elements that are still
    // open there (their end tags missing) would swallow it, so they are closed
    // first: `openChain` is the outermost of them.
    auto insertAt = [&](qsizetype pos, int openChain) {
        QString closers;
        // Follows last children downward while they are unclosed, collecting end tags innermost
        // first.
        for (int x = openChain; x != kNone && !d->elems[std::size_t(x)].closed;
             x = d->elems[std::size_t(x)].lastChild) {
            closers.prepend(QStringLiteral("</") + d->name(x).toString() + u'>');
        }
        // at is where the new element's line begins once the closers are in place.
        const qsizetype at = pos + closers.size();
        // No break is needed at the start of the text or right after a '\n'. For example, with no
        // closers, pos follows "\r\n", so text[pos - 1] is '\n'.
        const bool needBreak =
            at > 0 && (closers.isEmpty() ? text[pos - 1] : closers.back()) != u'\n';
        const QString line = closers + (needBreak ? kCrLf : QString()) + element + kCrLf;
        // Passing the new element's start makes it the current element afterwards.
        d->edit(pos, 0, line, parentStart, at + (needBreak ? 2 : 0));
        return d->main != kNone;
    };

    if (d->main != kNone) {
        const Element& e = d->elems[std::size_t(d->main)];
        // The new line goes after the current element and its line break.
        qsizetype pos = e.end;
        if (text.mid(pos, 2) == kCrLf) {
            pos += 2;
        } else if (pos < text.size() && text[pos] == u'\n') {
            pos += 1;
        }
        return insertAt(pos, d->main);
    }
    const Element p = d->elems[std::size_t(d->parent)];
    // An empty parent is expanded into a start and end pair with the new element between them.
    if (d->parent != 0 && p.emptyTag) {
        const QString open = d->openTagBody(d->parent) + u'>' + kCrLf;
        const QString close = QStringLiteral("</") + d->name(d->parent).toString() + u'>';
        d->edit(p.start, p.end - p.start, open + element + kCrLf + close, parentStart,
                p.start + open.size());
        return d->main != kNone;
    }
    // With nothing selected, the element goes at the end of the parent's content, before its end
    // tag. At the top level, that is the document's stop point.
    return insertAt(p.contentEnd, p.lastChild);
}

bool CXMarkup::AddElem(const QString& tagName, int value)
{
    return AddElem(tagName, QString::number(value));
}

bool CXMarkup::RemoveElem()
{
    if (d->main == kNone) {
        return false;
    }
    const Element e = d->elems[std::size_t(d->main)];
    qsizetype from = e.start;
    // Whitespace before the element goes too, so its line disappears with it.
    while (from > 0 && isSpace(d->text[from - 1])) {
        --from;
    }
    // The previous sibling becomes current, so FindElem continues with the element that followed
    // the removed one. With no previous sibling, nothing is selected and the walk restarts at the
    // first child.
    const qsizetype prevStart = e.prev == kNone ? -1 : d->elems[std::size_t(e.prev)].start;
    d->edit(from, e.end - from, QString(), d->parentStart(), prevStart);
    return true;
}

QString CXMarkup::GetTagName() const
{
    return d->main == kNone ? QString() : d->name(d->main).toString();
}

} // namespace ikm::config
