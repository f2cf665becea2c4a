#include "pdf/PdfPatchWriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <libdeflate.h>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ikm::pdf {

namespace {

constexpr qint64 kCopyBlock = 1 << 20;
constexpr qint64 kTailLength = 1024;
// The header qpdf writes at version 1.4, binary comment included.
constexpr std::string_view kHeader14 = "%PDF-1.4\n%\xbf\xf7\xa2\xfe\n";

// The offset that the last "startxref" names, or -1.
qint64 startXrefOffset(const QByteArray& tail)
{
    const qsizetype at = tail.lastIndexOf("startxref");
    if (at < 0) {
        return -1;
    }
    const QByteArray rest = tail.mid(at + 9).trimmed();
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        ++digits;
    }
    bool ok = false;
    const qint64 offset = rest.left(digits).toLongLong(&ok);
    return ok ? offset : -1;
}

bool trailerIsPlain(QPDF& pdf)
{
    QPDFObjectHandle trailer = pdf.getTrailer();
    return trailer.isDictionary() && !trailer.hasKey("/Prev") && !trailer.hasKey("/XRefStm") &&
           !trailer.hasKey("/Encrypt") && trailer.getKey("/Size").isInteger() &&
           trailer.getKey("/Root").isIndirect();
}

// Gathers small pieces into large writes; counts bytes and, when asked,
// hashes them on their way to the pipeline.
class Output
{
public:
    Output(Pipeline& out, bool hash) : m_out(out), m_hashing(hash) { m_buffer.reserve(kBuffer); }

    void put(const char* data, size_t size)
    {
        if (m_buffer.size() + size > kBuffer) {
            flush();
        }
        if (size >= kBuffer) {
            pass(data, size);
        } else {
            m_buffer.append(data, size);
        }
        m_position += qint64(size);
    }
    void put(std::string_view text) { put(text.data(), text.size()); }

    void flush()
    {
        pass(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

    qint64 position() const { return m_position; }
    // Of everything put so far.
    QByteArray digest()
    {
        flush();
        return m_hash.result();
    }

private:
    static constexpr size_t kBuffer = 1 << 20;

    void pass(const char* data, size_t size)
    {
        if (size == 0) {
            return;
        }
        m_out.write(reinterpret_cast<const unsigned char*>(data), size);
        if (m_hashing) {
            m_hash.addData(QByteArrayView(data, qsizetype(size)));
        }
    }

    Pipeline& m_out;
    bool m_hashing = false;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    std::string m_buffer;
    qint64 m_position = 0;
};

// Reads the base file front to back in large blocks.
class Input
{
public:
    Input(QFile& file, std::string changed) : m_file(file), m_changed(std::move(changed)) {}

    // Passes [position, to) on to `out`, or drops it.
    void copyTo(qint64 to, Output* out)
    {
        while (m_position < to) {
            if (m_at == m_block.size()) {
                fill();
            }
            const qint64 n = std::min<qint64>(to - m_position, m_block.size() - m_at);
            if (out != nullptr) {
                out->put(m_block.constData() + m_at, size_t(n));
            }
            m_at += n;
            m_position += n;
        }
    }

    // True when the bytes at the position start with `text`.
    bool startsWith(std::string_view text)
    {
        if (m_block.size() - m_at < qsizetype(text.size())) {
            // Keep what is left of the block and read on behind it.
            m_block = m_block.mid(m_at) + m_file.read(kCopyBlock);
            m_at = 0;
        }
        return QByteArrayView(m_block).sliced(m_at).startsWith(
            QByteArrayView(text.data(), qsizetype(text.size())));
    }

private:
    void fill()
    {
        m_block = m_file.read(kCopyBlock);
        m_at = 0;
        if (m_block.isEmpty()) {
            throw BaseFileChanged(m_changed);
        }
    }

    QFile& m_file;
    std::string m_changed; // the message when the file ends early
    QByteArray m_block;
    qsizetype m_at = 0;
    qint64 m_position = 0;
};

// "N G obj\n", made without allocating: the writer makes one per object.
class ObjectHeader
{
public:
    explicit ObjectHeader(QPDFObjGen og)
    {
        char* end = std::to_chars(m_text, m_text + 12, og.getObj()).ptr;
        *end++ = ' ';
        end = std::to_chars(end, end + 12, og.getGen()).ptr;
        std::memcpy(end, " obj\n", 5);
        m_size = size_t(end + 5 - m_text);
    }
    std::string_view text() const { return {m_text, m_size}; }
    // Without its end of line, as a file may end the line otherwise.
    std::string_view line() const { return {m_text, m_size - 1}; }

private:
    char m_text[32];
    size_t m_size = 0;
};

std::string objectHeader(QPDFObjGen og)
{
    return std::string(ObjectHeader(og).text());
}

constexpr std::string_view kFlateName = " /Filter /FlateDecode";
// Below this, deflate's framing and the filter's name leave nothing to gain
// (a page's placement of a form is some 70 bytes), and trying costs more
// than the rest of writing the stream.
constexpr size_t kMinDeflated = 128;

struct CompressorFree
{
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// zlib's compress2 sets up and clears a quarter megabyte of state per call,
// which on a document of many small new streams costs more than the
// compression; one compressor per thread is reused instead.
std::string deflated(std::string_view data)
{
    constexpr int kLevel = 6; // zlib's default: the same ratio at a fraction of the time
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(kLevel));
    if (!compressor) {
        throw std::runtime_error("could not compress a new stream");
    }
    std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
    const size_t size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(),
                                                 out.data(), out.size());
    if (size == 0) {
        throw std::runtime_error("could not compress a new stream");
    }
    out.resize(size);
    return out;
}

// Writes `obj` whole. Streams keep their dictionary with the length of the
// data written; `compress` deflates data that has no filter yet.
void writeObject(Output& out, QPDFObjectHandle obj, bool compress)
{
    out.put(ObjectHeader(obj.getObjGen()).text());
    if (!obj.isStream()) {
        out.put(obj.unparseResolved());
        out.put("\nendobj\n");
        return;
    }
    QPDFObjectHandle dict = obj.getDict().shallowCopy();
    const std::shared_ptr<Buffer> raw = obj.getRawStreamData();
    std::string_view data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    std::string packed;
    if (compress && data.size() >= kMinDeflated && !dict.hasKey("/Filter")) {
        packed = deflated(data);
        // A few bytes of drawing do not shrink by what the filter's name costs.
        if (packed.size() + kFlateName.size() < data.size()) {
            data = packed;
            dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
            dict.removeKey("/DecodeParms");
        }
    }
    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(qint64(data.size())));
    out.put(dict.unparse());
    out.put("\nstream\n");
    out.put(data);
    out.put("\nendstream\nendobj\n");
}

// Writes the 20 bytes of a cross-reference entry to `line`.
void putXrefLine(char* line, qint64 offset, int generation, char kind)
{
    for (int i = 9; i >= 0; --i, offset /= 10) {
        line[i] = char('0' + offset % 10);
    }
    line[10] = ' ';
    for (int i = 15; i >= 11; --i, generation /= 10) {
        line[i] = char('0' + generation % 10);
    }
    line[16] = ' ';
    line[17] = kind;
    line[18] = '\r';
    line[19] = '\n';
}

std::string xrefLine(qint64 offset, int generation, char kind)
{
    std::string line(20, ' ');
    putXrefLine(line.data(), offset, generation, kind);
    return line;
}

QPDFObjectHandle binaryString(const QByteArray& bytes)
{
    return QPDFObjectHandle::newString(std::string(bytes.constData(), size_t(bytes.size())));
}

std::string changedMessage(const std::string& role)
{
    return role + " changed while it was in use";
}

// "%PDF-d.d" and the end of its line.
bool isPdfHeader(const QByteArray& head)
{
    auto digit = [&head](int i) { return head[i] >= '0' && head[i] <= '9'; };
    return head.size() >= 9 && head.startsWith("%PDF-") && digit(5) && head[6] == '.' && digit(7) &&
           (head[8] == '\n' || head[8] == '\r');
}

bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Reads small pieces of a file through a window of one block, so that pieces
// close together cost one read and far-apart ones skip what lies between.
class Window
{
public:
    explicit Window(QFile& file) : m_file(file) {}

    // Up to `length` bytes at `at`; fewer at the end of the file.
    QByteArrayView at(qint64 at, qint64 length)
    {
        if (m_start < 0 || at < m_start || at + length > m_start + m_block.size()) {
            m_start = at;
            m_block = m_file.seek(at) ? m_file.read(kBlock) : QByteArray();
        }
        const qint64 from = at - m_start;
        return QByteArrayView(m_block).sliced(std::min<qint64>(from, m_block.size()),
                                              std::clamp<qint64>(m_block.size() - from, 0, length));
    }

private:
    static constexpr qint64 kBlock = 64 * 1024;
    QFile& m_file;
    QByteArray m_block;
    qint64 m_start = -1;
};

constexpr qint64 kStreamLookAhead = 4096;

// Fills `parts` one after the other from the bytes at `offset`, without
// moving the file's position; fewer bytes at the end of the file, -1 when the
// read fails. `parts` is used up.
qint64 readVectorAt(int fd, iovec* parts, int count, qint64 offset)
{
    qint64 done = 0;
    int first = 0;
    while (first < count) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        const ssize_t n = ::preadv(fd, parts + first, count - first, off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
        size_t left = size_t(n);
        while (left > 0) {
            const size_t used = std::min(left, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + used;
            parts[first].iov_len -= used;
            left -= used;
            if (parts[first].iov_len == 0) {
                ++first;
            }
        }
    }
    return done;
}

qint64 readAt(int fd, char* to, qint64 length, qint64 offset)
{
    iovec part = {to, size_t(length)};
    return readVectorAt(fd, &part, 1, offset);
}

bool isDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// The common stream dictionaries (names, small integers, arrays of names)
// read without building strings and a tokenizer per object; they come out
// as QPDFObjectHandle::parse makes them. Anything else is left to that
// parse: nullopt.
class SimpleDictionary
{
public:
    explicit SimpleDictionary(std::string_view text) : m_text(text) {}

    std::optional<QPDFObjectHandle> parse()
    {
        skipWhite();
        if (!take("<<")) {
            return std::nullopt;
        }
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        for (;;) {
            skipWhite();
            if (take(">>")) {
                skipWhite();
                return m_at == m_text.size() ? std::optional(dict) : std::nullopt;
            }
            const std::optional<std::string> key = name();
            if (!key || dict.hasKey(*key)) {
                return std::nullopt;
            }
            skipWhite();
            std::optional<QPDFObjectHandle> value = this->value();
            if (!value) {
                return std::nullopt;
            }
            dict.replaceKey(*key, *value);
        }
    }

private:
    void skipWhite()
    {
        while (m_at < m_text.size() && isWhite(m_text[m_at])) {
            ++m_at;
        }
    }
    bool take(std::string_view word)
    {
        if (m_text.substr(m_at).starts_with(word)) {
            m_at += word.size();
            return true;
        }
        return false;
    }
    // A name of plain characters only: one with a #-escape goes to qpdf.
    std::optional<std::string> name()
    {
        if (!take("/")) {
            return std::nullopt;
        }
        const size_t from = m_at;
        while (m_at < m_text.size() && !isWhite(m_text[m_at]) && !isDelimiter(m_text[m_at])) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '#' || c < 0x21 || c > 0x7e) {
                return std::nullopt;
            }
            ++m_at;
        }
        if (m_at == from) {
            return std::nullopt;
        }
        std::string result = "/";
        result.append(m_text.substr(from, m_at - from));
        return result;
    }
    std::optional<QPDFObjectHandle> value()
    {
        if (m_at >= m_text.size()) {
            return std::nullopt;
        }
        const char c = m_text[m_at];
        if (c == '/') {
            const std::optional<std::string> n = name();
            return n ? std::optional(QPDFObjectHandle::newName(*n)) : std::nullopt;
        }
        if (c == '[') {
            ++m_at;
            QPDFObjectHandle array = QPDFObjectHandle::newArray();
            for (;;) {
                skipWhite();
                if (take("]")) {
                    return array;
                }
                const std::optional<std::string> n = name();
                if (!n) {
                    return std::nullopt;
                }
                array.appendItem(QPDFObjectHandle::newName(*n));
            }
        }
        // Digits only, short enough never to overflow, ended by white space
        // or a delimiter: "5 0 R" and reals are qpdf's to read.
        const size_t from = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            ++m_at;
        }
        const size_t digits = m_at - from;
        if (digits == 0 || digits > 15 ||
            (m_at < m_text.size() && !isWhite(m_text[m_at]) && !isDelimiter(m_text[m_at]))) {
            return std::nullopt;
        }
        long long number = 0;
        std::from_chars(m_text.data() + from, m_text.data() + m_at, number);
        // Two integers in a row could be the start of a reference.
        const size_t saved = m_at;
        skipWhite();
        if (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            return std::nullopt;
        }
        m_at = saved;
        return QPDFObjectHandle::newInteger(number);
    }

    std::string_view m_text;
    size_t m_at = 0;
};

// The dictionary text of a stream (no comments, as streamTextBounds found
// it) as an object; false when it is no object qpdf reads without a document.
bool parseStreamDictionary(std::string_view text, QPDFObjectHandle& dict)
{
    if (std::optional<QPDFObjectHandle> simple = SimpleDictionary(text).parse()) {
        dict = *simple;
        return true;
    }
    try {
        // Without a document to resolve them in, a reference fails the parse.
        dict = QPDFObjectHandle::parse(std::string(text));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// True when every object starts with its own "N G obj" where the table puts
// it and ends in "endobj" (and white space) where the next one, or the table,
// starts: each copied span then holds its object and nothing else. A file
// with comments, garbage or white space between objects does not pass.
bool objectsFramed(QFile& file, const PatchBase& base)
{
    constexpr qint64 kTail = 64;
    Window window(file);
    for (size_t i = 0; i < base.objects.size(); ++i) {
        const auto& [offset, og] = base.objects[i];
        const qint64 to = i + 1 < base.objects.size() ? base.objects[i + 1].first : base.xrefOffset;
        const std::string header = objectHeader(og);
        const QByteArrayView expected(header.data(), qsizetype(header.size() - 1));
        if (!window.at(offset, expected.size()).startsWith(expected)) {
            return false;
        }
        const qint64 tailStart = std::max(offset + expected.size(), to - kTail);
        QByteArrayView tail = window.at(tailStart, to - tailStart);
        while (!tail.isEmpty() && isWhite(tail.back())) {
            tail.chop(1);
        }
        if (!tail.endsWith("endobj")) {
            return false;
        }
    }
    return true;
}

} // namespace

bool objectTextIsStream(const char* text, size_t size)
{
    return streamTextBounds(text, size).has_value();
}

std::optional<std::pair<size_t, size_t>> streamTextBounds(const char* text, size_t size)
{
    const std::string_view t(text, size);
    size_t i = t.find("obj");
    if (i == std::string_view::npos || i > 32) {
        return std::nullopt;
    }
    auto skipSpace = [&t](size_t at) {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t' ||
                                 t[at] == '\f' || t[at] == '\0')) {
            ++at;
        }
        return at;
    };
    i = skipSpace(i + 3);
    if (t.substr(i, 2) != "<<") {
        return std::nullopt;
    }
    const size_t dictStart = i;
    // Walks to the dictionary's end past nested dictionaries, arrays and
    // strings; anything it does not follow (comments, a container closed by
    // the wrong bracket) means "cannot tell".
    std::string open; // the containers entered: '<' dictionary, '[' array
    while (i < t.size()) {
        const char c = t[i];
        if (c == '<' && i + 1 < t.size() && t[i + 1] == '<') {
            open.push_back('<');
            i += 2;
        } else if (c == '>' && i + 1 < t.size() && t[i + 1] == '>') {
            if (open.empty() || open.back() != '<') {
                return std::nullopt;
            }
            open.pop_back();
            i += 2;
            if (open.empty()) {
                // The keyword, then the end of its line.
                const size_t keyword = skipSpace(i);
                const std::string_view rest = t.substr(keyword);
                if (rest.substr(0, 7) == "stream\n") {
                    return std::pair(dictStart, keyword + 7);
                }
                if (rest.substr(0, 8) == "stream\r\n") {
                    return std::pair(dictStart, keyword + 8);
                }
                return std::nullopt;
            }
        } else if (c == '[') {
            open.push_back('[');
            ++i;
        } else if (c == ']') {
            if (open.empty() || open.back() != '[') {
                return std::nullopt;
            }
            open.pop_back();
            ++i;
        } else if (c == '<') {
            const size_t end = t.find('>', i);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            i = end + 1;
        } else if (c == '(') {
            int nesting = 0;
            for (; i < t.size(); ++i) {
                if (t[i] == '\\') {
                    ++i;
                } else if (t[i] == '(') {
                    ++nesting;
                } else if (t[i] == ')' && --nesting == 0) {
                    break;
                }
            }
            ++i;
        } else if (c == '%' || c == '>' || c == ')') {
            return std::nullopt;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

bool PatchBase::plainlyStream(QPDFObjGen og) const
{
    const size_t number = size_t(og.getObj());
    if (og.getObj() <= 0 || number >= offsetByNumber.size() || offsetByNumber[number] < 0 ||
        !file) {
        return false;
    }
    char look[kStreamLookAhead];
    const qint64 got = readAt(file->handle(), look, kStreamLookAhead, offsetByNumber[number]);
    const std::string_view text(look, size_t(std::max<qint64>(got, 0)));
    return text.starts_with(ObjectHeader(og).line()) &&
           objectTextIsStream(text.data(), text.size());
}

FileStamp stampOf(int fd)
{
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return {};
    }
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + qint64(info.st_mtim.tv_nsec)};
}

bool PatchBase::plainStream(QPDFObjGen og, QPDFObjectHandle& dict, std::string& data) const
{
    std::shared_ptr<Buffer> buffer;
    if (!plainStream(og, dict, buffer)) {
        return false;
    }
    data.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    return true;
}

bool PatchBase::plainStream(QPDFObjGen og, QPDFObjectHandle& dict,
                            std::shared_ptr<Buffer>& data) const
{
    const size_t number = size_t(og.getObj());
    if (og.getObj() <= 0 || number >= offsetByNumber.size() || offsetByNumber[number] < 0 ||
        !file) {
        return false;
    }
    const int fd = file->handle();
    const qint64 offset = offsetByNumber[number];
    // Most content streams fit in this look-ahead with their "endstream":
    // one read then serves the whole object.
    char look[kStreamLookAhead];
    const qint64 got = readAt(fd, look, kStreamLookAhead, offset);
    const std::string_view text(look, size_t(std::max<qint64>(got, 0)));
    if (!text.starts_with(ObjectHeader(og).line())) {
        return false;
    }
    const auto bounds = streamTextBounds(text.data(), text.size());
    if (!bounds) {
        return false;
    }
    // The dictionary up to the keyword "stream" that ends the bounds.
    std::string_view dictText = text.substr(bounds->first, bounds->second - bounds->first);
    dictText = dictText.substr(0, dictText.rfind("stream"));
    if (!parseStreamDictionary(dictText, dict)) {
        return false;
    }
    if (!dict.isDictionary() || !dict.getKey("/Length").isInteger() || dict.hasKey("/F")) {
        return false;
    }
    const long long length = dict.getKey("/Length").getIntValue();
    const qint64 start = offset + qint64(bounds->second);
    if (length < 0 || start + length > fileSize) {
        return false;
    }
    // As qpdf reads it: the data, perhaps an end of line, then "endstream",
    // looked for in the 12 bytes after the data.
    constexpr qint64 kAfter = 12;
    char after[kAfter];
    qint64 afterSize = 0;
    auto buffer = std::make_shared<Buffer>(size_t(length));
    unsigned char* const bytes = buffer->getBuffer();
    const qint64 inLook = std::clamp<qint64>(got - qint64(bounds->second), 0, length);
    if (inLook > 0) {
        std::memcpy(bytes, look + bounds->second, size_t(inLook));
    }
    if (start + length + kAfter <= offset + got) {
        afterSize = kAfter;
        std::memcpy(after, look + bounds->second + size_t(length), size_t(kAfter));
    } else {
        // The rest of the data straight into the buffer, and what follows it.
        const qint64 rest = length - inLook;
        iovec parts[2] = {{bytes + inLook, size_t(rest)}, {after, size_t(kAfter)}};
        const qint64 read = readVectorAt(fd, parts, 2, start + inLook);
        if (read < rest) {
            return false;
        }
        afterSize = read - rest;
    }
    std::string_view tail(after, size_t(afterSize));
    while (!tail.empty() && (tail.front() == '\r' || tail.front() == '\n')) {
        tail.remove_prefix(1);
    }
    if (!tail.starts_with("endstream")) {
        return false;
    }
    data = std::move(buffer);
    return true;
}

std::optional<PatchBase> inspectForPatching(QPDF& pdf, const QString& path, const PatchRules& rules)
{
    try {
        if (pdf.anyWarnings() || pdf.isEncrypted() || pdf.isLinearized() || !trailerIsPlain(pdf)) {
            return std::nullopt;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        PatchBase base;
        base.path = path;
        base.fileSize = file.size();
        // Cross-reference offsets have ten digits.
        constexpr qint64 kMaxPatchedSize = 9'000'000'000;
        if (base.fileSize > kMaxPatchedSize) {
            return std::nullopt;
        }
        base.file = std::make_shared<QFile>(path);
        if (!base.file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            return std::nullopt;
        }
        base.role = rules.role;
        base.stamp = stampOf(file.handle());
        if (base.stamp.size != base.fileSize || (rules.readFrom && *rules.readFrom != base.stamp)) {
            return std::nullopt;
        }
        const QByteArray header = file.read(9);
        if (!isPdfHeader(header) || (!rules.anyVersion && !header.startsWith("%PDF-1.4"))) {
            return std::nullopt;
        }
        if (rules.anyVersion) {
            base.header = kHeader14;
        }
        const qint64 tailStart = std::max<qint64>(0, base.fileSize - kTailLength);
        if (!file.seek(tailStart)) {
            return std::nullopt;
        }
        base.xrefOffset = startXrefOffset(file.read(kTailLength));
        if (base.xrefOffset <= 0 || base.xrefOffset >= base.fileSize ||
            !file.seek(base.xrefOffset) || file.read(4) != QByteArrayLiteral("xref")) {
            return std::nullopt;
        }

        int highest = 0;
        for (const auto& [og, entry] : pdf.getXRefTable()) {
            if (entry.getType() != 1 || entry.getOffset() <= 0 ||
                entry.getOffset() >= base.xrefOffset) {
                return std::nullopt;
            }
            base.objects.emplace_back(entry.getOffset(), og);
            highest = std::max(highest, og.getObj());
        }
        std::sort(base.objects.begin(), base.objects.end());
        base.offsetByNumber.assign(size_t(highest) + 1, -1);
        for (const auto& [offset, og] : base.objects) {
            base.offsetByNumber[size_t(og.getObj())] = offset;
        }
        for (size_t i = 1; i < base.objects.size(); ++i) {
            if (base.objects[i].first == base.objects[i - 1].first) {
                return std::nullopt;
            }
        }
        const long long size = pdf.getTrailer().getKey("/Size").getIntValue();
        if (base.objects.empty() || size > std::numeric_limits<int>::max() / 2) {
            return std::nullopt;
        }
        base.nextObject = std::max(int(size), highest + 1);
        // The store of new objects keeps its own two objects below that.
        if (base.nextObject < 4 || !objectsFramed(file, base)) {
            return std::nullopt;
        }
        return base;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::unique_ptr<QPDF> makeNewObjectStore(int firstNumber)
{
    // Objects 1 and 2 make it a document; a null numbered just below
    // `firstNumber` makes qpdf number new objects from there.
    std::string text = "%PDF-1.4\n";
    const size_t catalog = text.size();
    text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const size_t pages = text.size();
    text += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const size_t last = text.size();
    text += std::to_string(firstNumber - 1) + " 0 obj\nnull\nendobj\n";
    const size_t xref = text.size();
    text += "xref\n0 3\n" + xrefLine(0, 65535, 'f') + xrefLine(qint64(catalog), 0, 'n') +
            xrefLine(qint64(pages), 0, 'n');
    text += std::to_string(firstNumber - 1) + " 1\n" + xrefLine(qint64(last), 0, 'n');
    text += "trailer\n<< /Size " + std::to_string(firstNumber) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";

    auto buffer = new Buffer(text.size());
    std::memcpy(buffer->getBuffer(), text.data(), text.size());
    auto store = std::make_unique<QPDF>();
    store->setSuppressWarnings(true);
    store->processInputSource(
        std::make_shared<BufferInputSource>("new objects", buffer, /*own_memory=*/true));
    return store;
}

void writePatched(const PatchBase& base, QPDF& pdf, const PatchWrite& what, Pipeline& pipeline)
{
    const std::string changedText = changedMessage(base.role);
    QFile in(base.path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || in.size() != base.fileSize ||
        stampOf(in.handle()) != base.stamp) {
        throw BaseFileChanged(changedText);
    }
    Output out(pipeline, what.deterministicId);
    // By object number: where it starts in the output and its generation;
    // numbers without an object keep offset -1.
    std::vector<std::pair<qint64, int>> offsets;
    auto place = [&offsets, &out](QPDFObjGen og) {
        const size_t number = size_t(og.getObj());
        if (number >= offsets.size()) {
            offsets.resize(std::max(number + 1, offsets.size() * 2), {-1, 0});
        }
        offsets[number] = {out.position(), og.getGen()};
    };

    // The header and its binary comment as qpdf wrote them, or our own, then
    // every object in file order: copied, or written anew when it changed.
    Input input(in, changedText);
    if (!base.header.empty()) {
        out.put(base.header);
    }
    input.copyTo(base.objects.front().first, base.header.empty() ? &out : nullptr);
    for (size_t i = 0; i < base.objects.size(); ++i) {
        const QPDFObjGen og = base.objects[i].second;
        const qint64 to = i + 1 < base.objects.size() ? base.objects[i + 1].first : base.xrefOffset;
        // The table's object must be where the table says, or the file
        // changed since it was read.
        if (!input.startsWith(ObjectHeader(og).line())) {
            throw BaseFileChanged(changedText);
        }
        place(og);
        const bool changed = what.changed != nullptr && what.changed->count(og) > 0;
        if (changed) {
            writeObject(out, pdf.getObjectByObjGen(og), false);
        }
        input.copyTo(to, changed ? nullptr : &out);
    }
    // Written to or replaced while it was copied: what was copied may mix
    // two versions.
    if (stampOf(in.handle()) != base.stamp) {
        throw BaseFileChanged(changedText);
    }

    if (what.newObjects != nullptr) {
        for (QPDFObjectHandle obj : what.newObjects->getAllObjects()) {
            const QPDFObjGen og = obj.getObjGen();
            if (og.getObj() < base.nextObject) {
                continue; // the store's own catalog and page tree
            }
            place(og);
            writeObject(out, obj, true);
        }
    }

    while (!offsets.empty() && offsets.back().first < 0) {
        offsets.pop_back();
    }
    const int size = std::max(1, int(offsets.size()));
    const qint64 xref = out.position();
    out.put("xref\n0 " + std::to_string(size) + "\n");
    std::string lines(size_t(size) * 20, ' ');
    putXrefLine(lines.data(), 0, 65535, 'f');
    for (int number = 1; number < size; ++number) {
        const auto [offset, generation] = offsets[size_t(number)];
        char* line = lines.data() + size_t(number) * 20;
        if (offset < 0) {
            putXrefLine(line, 0, 65535, 'f');
        } else {
            putXrefLine(line, offset, generation, 'n');
        }
    }
    out.put(lines);

    // The first /ID names the document and stays; the second names this file.
    QPDFObjectHandle trailer = pdf.getTrailer().shallowCopy();
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
    QByteArray fileId = out.digest();
    if (!what.deterministicId) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        fileId = QByteArray(reinterpret_cast<const char*>(words), sizeof(words));
    }
    QPDFObjectHandle oldId = trailer.getKey("/ID");
    QPDFObjectHandle firstId =
        oldId.isArray() && oldId.getArrayNItems() == 2 && oldId.getArrayItem(0).isString()
            ? QPDFObjectHandle::newString(oldId.getArrayItem(0).getStringValue())
            : binaryString(fileId);
    QPDFObjectHandle id = QPDFObjectHandle::newArray();
    id.appendItem(firstId);
    id.appendItem(binaryString(fileId));
    trailer.replaceKey("/ID", id);
    out.put("trailer\n" + trailer.unparse() + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    out.flush();
}

} // namespace ikm::pdf
