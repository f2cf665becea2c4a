/*
 * Wraps qpdf to open a PDF, record each page's visible size and orientation, build form XObjects
 * from paths, images and axial shadings drawn on a PdfCanvas, overlay one form per page, and write
 * the result either as a patch of the original file or as a full PDF 1.4 rewrite. A PdfCanvas
 * collects content-stream text plus the resources it names, and finishForm turns that into a form
 * stream owned by the document. overlayForm wraps each page's own content in enough q/Q levels
 * that the form is drawn in the page's initial graphics state; the counts come from a byte-level
 * scanner of content streams. overlayForms measures those streams ahead on a helper thread in
 * bounded chunks while pages are overlaid. open must succeed before any other call, and save goes
 * through QSaveFile so a failed write leaves no partial output.
 */
#include "engine/PdfCanvas.h"

#include "engine/PdfPatchWriter.h"
#include "support/AtomicFile.h"
#include "support/LateRelease.h"

#include <QFile>
#include <QSaveFile>

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ikm::engine {

namespace {

// Page boxes beyond these are no real pages (a page is at most 14400 units
// wide, and Acrobat's largest UserUnit is 75000): they would only overflow
// the arithmetic below and every reader's.
constexpr double kMaxCoordinate = 1e7;
constexpr double kMaxUserUnit = 75000;

// Appends `v` with at most `decimals` fraction digits, no trailing zeros.
void appendNum(QByteArray& out, double v, int decimals = 4)
{
    // NaN or infinity would make llround undefined, so they print as 0.
    if (!std::isfinite(v)) {
        v = 0;
    }
    // Keeps v * 10^decimals within a long long whatever a caller computed.
    v = std::clamp(v, -1e12, 1e12);
    // decimals must lie in 0..5, the range of this table.
    static constexpr long long kPow[] = {1, 10, 100, 1000, 10000, 100000};
    const long long scale = kPow[decimals];
    // E.g. v = -1.23456 at 4 decimals: n = -12346, the integer part prints "1" and frac 2346 gives
    // "-1.2346"; 0.5 gives n = 5000, frac trimmed to 5 with one digit, "0.5".
    long long n = std::llround(v * double(scale));
    if (n < 0) {
        out.append('-');
        n = -n;
    }
    out.append(QByteArray::number(n / scale));
    // The remainder below the integer part; its trailing zeros are stripped and the digit count
    // lowered to match.
    long long frac = n % scale;
    if (frac != 0) {
        int digits = decimals;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        out.append('.');
        const QByteArray f = QByteArray::number(frac);
        // Pads back the leading zeros: 0.05 at 4 decimals gives frac 500, trimmed to 5 with two
        // digits, then "05", so "0.05".
        out.append(QByteArray(digits - f.size(), '0'));
        out.append(f);
    }
}

// Each value is followed by a space so the operator appended next stays a separate token.
void appendNums(QByteArray& out, std::initializer_list<double> values, int decimals = 4)
{
    for (double v : values) {
        appendNum(out, v, decimals);
        out.append(' ');
    }
}

// PDF's "a b c d e f cm" and Qt's m11 m12 m21 m22 dx dy both use row vectors, so the six values
// carry over in this order.
void appendMatrix(QByteArray& out, const QTransform& t)
{
    appendNums(out, {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()});
    out.append("cm\n");
}

// Qt's 0..255 channels become PDF's 0..1 values; the caller appends rg or RG.
void appendRgb(QByteArray& out, const QColor& c)
{
    appendNums(out, {c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0});
}

// Path operators for `path`; a subpath that ends on its start is closed so
// strokes join there instead of ending in caps.
void appendPath(QByteArray& out, const QPainterPath& path)
{
    // start and current track the open subpath so closeIfReturned can tell whether it ended within
    // 1e-6 (Manhattan distance) of where it began.
    QPointF start;
    QPointF current;
    bool open = false;
    auto closeIfReturned = [&] {
        if (open && (current - start).manhattanLength() < 1e-6) {
            out.append("h\n");
        }
    };
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            // A new moveTo ends the previous subpath, so that one is checked for closing first.
            closeIfReturned();
            appendNums(out, {e.x, e.y}, 3);
            out.append("m\n");
            start = current = e;
            open = true;
        } else if (e.isLineTo()) {
            appendNums(out, {e.x, e.y}, 3);
            out.append("l\n");
            current = e;
        } else if (e.isCurveTo() && i + 2 < n) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            appendNums(out, {e.x, e.y, c2.x, c2.y, end.x, end.y}, 3);
            out.append("c\n");
            current = end;
            i += 2;
        }
    }
    closeIfReturned();
}

// Reals at four decimals with trailing zeros trimmed, the form the content writers also use.
QPDFObjectHandle rgbArray(const QColor& c)
{
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(QPDFObjectHandle::newReal(c.red() / 255.0, 4, true));
    a.appendItem(QPDFObjectHandle::newReal(c.green() / 255.0, 4, true));
    a.appendItem(QPDFObjectHandle::newReal(c.blue() / 255.0, 4, true));
    return a;
}

// qpdf's Rectangle is llx lly urx ury; top() is the smaller y, so it becomes lly.
QPDFObjectHandle rectArray(const QRectF& r)
{
    return QPDFObjectHandle::newArray(
        QPDFObjectHandle::Rectangle(r.left(), r.top(), r.right(), r.bottom()));
}

// Pipeline end that writes into a QSaveFile; a short write ends the job.
class SaveFilePipeline : public Pipeline
{
public:
    // No next pipeline: this is the end of qpdf's output chain.
    explicit SaveFilePipeline(QSaveFile& file) : Pipeline("ikm-save", nullptr), m_file(file) {}
    void write(unsigned char const* data, size_t len) override
    {
        if (m_file.write(reinterpret_cast<const char*>(data), qint64(len)) != qint64(len)) {
            // QSaveFile keeps the write error's code but says "Unknown error";
            // errno still tells a full disk from other failures.
            const int error = errno;
            // The exception unwinds out of qpdf's writer to save(), which cancels the QSaveFile so
            // nothing is committed.
            throw std::runtime_error(
                "could not write the output: " +
                (error != 0 ? qt_error_string(error) : m_file.errorString()).toStdString());
        }
    }
    void finish() override {}

private:
    QSaveFile& m_file;
};

struct Box
{
    // A page without a usable MediaBox keeps 612 by 792 units.
    double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
};

// Returns true only for a rectangle whose four coordinates are finite and within kMaxCoordinate,
// with positive width and height after the corners are ordered.
bool readBox(QPDFObjectHandle obj, Box& box)
{
    if (!obj.isRectangle()) {
        return false;
    }
    const auto r = obj.getArrayAsRectangle();
    for (double v : {r.llx, r.lly, r.urx, r.ury}) {
        if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate) {
            return false;
        }
    }
    box = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
           std::max(r.lly, r.ury)};
    return box.x1 > box.x0 && box.y1 > box.y0;
}

struct PageGeometry
{
    QSizeF size;
    QTransform matrix;
};

// The visible area is MediaBox cut by CropBox when the two overlap; /Rotate is reduced to 0, 90,
// 180 or 270, and /UserUnit scales the result to points. The matrix maps a y-down drawing space of
// the returned size onto the page's user space.
PageGeometry pageGeometry(QPDFObjectHandle page)
{
    QPDFPageObjectHelper helper(page);
    Box box;
    readBox(helper.getAttribute("/MediaBox", false), box);
    Box crop;
    if (readBox(helper.getAttribute("/CropBox", false), crop)) {
        const Box cut{std::max(box.x0, crop.x0), std::max(box.y0, crop.y0),
                      std::min(box.x1, crop.x1), std::min(box.y1, crop.y1)};
        if (cut.x1 > cut.x0 && cut.y1 > cut.y0) {
            box = cut;
        }
    }
    int rotate = 0;
    QPDFObjectHandle rot = helper.getAttribute("/Rotate", false);
    double rotValue = 0;
    // The 1e6 bound keeps lround's result inside an int before the modulo.
    if (rot.getValueAsNumber(rotValue) && std::isfinite(rotValue) && std::abs(rotValue) < 1e6) {
        // E.g. -90 gives ((-90 % 360) + 360) % 360 = 270, and 100 becomes 90 once the remainder of
        // 10 is subtracted.
        rotate = ((int(std::lround(rotValue)) % 360) + 360) % 360;
        rotate -= rotate % 90;
    }
    double unit = 1.0;
    double uu = 0;
    // Only the page's own /UserUnit is read; a non-positive or oversized value leaves 1.
    if (page.getKey("/UserUnit").getValueAsNumber(uu) && std::isfinite(uu) && uu > 0 &&
        uu <= kMaxUserUnit) {
        unit = uu;
    }

    const double bw = box.x1 - box.x0;
    const double bh = box.y1 - box.y0;
    QTransform table;
    QSizeF size;
    // Each case maps the drawing origin to the box corner a viewer shows at top left once /Rotate
    // is applied, with y running down the displayed page; with no rotation (x, y) goes to (x0 + x,
    // y1 - y), with 90 to (x0 + y, y0 + x).
    switch (rotate) {
    case 90:
        table = QTransform(0, 1, 1, 0, box.x0, box.y0);
        size = QSizeF(bh, bw);
        break;
    case 180:
        table = QTransform(-1, 0, 0, 1, box.x1, box.y0);
        size = QSizeF(bw, bh);
        break;
    case 270:
        table = QTransform(0, -1, -1, 0, box.x1, box.y1);
        size = QSizeF(bh, bw);
        break;
    default:
        table = QTransform(1, 0, 0, -1, box.x0, box.y1);
        size = QSizeF(bw, bh);
        break;
    }
    // Drawing is in points; user space units are UserUnit points.
    return {size * unit, QTransform::fromScale(1.0 / unit, 1.0 / unit) * table};
}

// A file read through a window of whole blocks. qpdf's own file source
// seeks the C stream before nearly every read, each seek costing a system
// call and a refill; objects mostly lie close together, so a block read
// once serves many of them.
class BlockFileSource : public InputSource
{
public:
    // 64 KiB per block; one block is held at a time.
    static constexpr qint64 kBlock = 64 * 1024;

    BlockFileSource(const QString& path, std::string name) : m_file(path), m_name(std::move(name))
    {
        // Unbuffered: the block is the buffer, so QFile does not copy the data a second time.
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            throw std::runtime_error("cannot open the file: " + m_file.errorString().toStdString());
        }
        // Taken once; reads stop at this size.
        m_size = m_file.size();
    }

    std::string const& getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_pos; }
    void rewind() override { m_pos = 0; }
    // Only steps back: the byte is already in the block, so the argument is not needed.
    void unreadCh(char) override
    {
        if (m_pos > 0) {
            --m_pos;
        }
    }

    // Seeking past the end is allowed, as with a C stream; read() then returns 0.
    void seek(qpdf_offset_t offset, int whence) override
    {
        qpdf_offset_t base = 0;
        if (whence == SEEK_CUR) {
            base = m_pos;
        } else if (whence == SEEK_END) {
            base = m_size;
        }
        // Rejects a position below zero and keeps positions below half the offset type's range, so
        // the additions in read() cannot overflow.
        if ((offset < 0 && base < -offset) || (offset > 0 && base > kMaxOffset - offset)) {
            throw std::runtime_error(m_name + ": seek outside the file");
        }
        m_pos = base + offset;
    }

    size_t read(char* buffer, size_t length) override
    {
        // Records where this read began, for qpdf's getLastOffset().
        last_offset = m_pos;
        size_t done = 0;
        // Copies block by block, loading another block whenever the position leaves the current
        // one; a result shorter than length means the end of the file.
        while (done < length && m_pos < m_size) {
            if (m_pos < m_blockStart || m_pos >= m_blockStart + m_blockLength) {
                loadBlock(m_pos);
            }
            const qpdf_offset_t inBlock = m_pos - m_blockStart;
            const size_t n = std::min(length - done, size_t(m_blockLength - inBlock));
            std::memcpy(buffer + done, m_block.data() + inBlock, n);
            done += n;
            m_pos += qpdf_offset_t(n);
        }
        return done;
    }

    // Reads 4096 bytes at a time; at the first CR or LF it moves just past it and also swallows
    // any following CR/LF bytes, so "\r\n" and blank lines are skipped together. At end of file
    // the position stays there and is returned.
    qpdf_offset_t findAndSkipNextEOL() override
    {
        // Leaves the position after the line end, returns where it starts.
        char chunk[4096];
        for (;;) {
            const qpdf_offset_t at = m_pos;
            const size_t n = read(chunk, sizeof(chunk));
            if (n == 0) {
                return m_pos;
            }
            const char* const begin = chunk;
            const char* const end = chunk + n;
            const char* eol =
                std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
            if (eol != end) {
                const qpdf_offset_t result = at + (eol - begin);
                // read() left the position at the chunk's end, so it is reset to just after the
                // line-end byte.
                m_pos = result + 1;
                char c = 0;
                while (read(&c, 1) == 1) {
                    if (c != '\r' && c != '\n') {
                        unreadCh(c);
                        break;
                    }
                }
                return result;
            }
        }
    }

private:
    static constexpr qpdf_offset_t kMaxOffset = std::numeric_limits<qpdf_offset_t>::max() / 2;

    void loadBlock(qpdf_offset_t at)
    {
        // Aligned blocks, so reading backwards a little hits the same one.
        const qpdf_offset_t start = at - at % kBlock;
        m_block.resize(size_t(kBlock));
        if (!m_file.seek(start)) {
            throw std::runtime_error(m_name +
                                     ": cannot read: " + m_file.errorString().toStdString());
        }
        const qint64 got = m_file.read(m_block.data(), kBlock);
        // loadBlock is only reached while the position is below the file size, so no bytes here
        // means a read error.
        if (got <= 0) {
            throw std::runtime_error(m_name +
                                     ": cannot read: " + m_file.errorString().toStdString());
        }
        m_blockStart = start;
        m_blockLength = got;
    }

    QFile m_file;
    std::string m_name;
    qpdf_offset_t m_size = 0;
    qpdf_offset_t m_pos = 0;
    std::vector<char> m_block;
    qpdf_offset_t m_blockStart = 0;
    qpdf_offset_t m_blockLength = 0;
};

std::string resultText(const std::exception& e)
{
    // qpdf's own text starts with the file name, which is our private working
    // copy: the caller knows the file, so keep only what went wrong.
    const auto* pdfError = dynamic_cast<const QPDFExc*>(&e);
    // Other exceptions keep their what() text; an empty text gets a generic one.
    std::string text = pdfError ? pdfError->getMessageDetail() : e.what();
    if (text.empty()) {
        text = "PDF library error";
    }
    return text;
}

} // namespace

namespace {

// Byte classes of content-stream syntax.
enum ByteClass : unsigned char { kRegular, kWhite, kDelimiter };
// Bytes that end a run of plain string characters.
enum StringByte : unsigned char { kPlain, kSpecial };

// Built at compile time; every byte not listed is kRegular and kPlain, the zero value.
struct ScanTables
{
    unsigned char byteClass[256] = {};
    unsigned char stringByte[256] = {};
    constexpr ScanTables()
    {
        // PDF's six white-space characters.
        for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'}) {
            byteClass[c] = kWhite;
        }
        for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) {
            byteClass[c] = kDelimiter;
        }
        // Only these bytes change state inside a literal string; runs of every other byte are
        // skipped in one loop.
        for (unsigned char c : {'(', ')', '\\'}) {
            stringByte[c] = kSpecial;
        }
    }
};
constexpr ScanTables kScan;

} // namespace

// Whole runs of token, white-space, string or comment bytes are skipped in
// tight loops; only their ends go through the state switch.
void GraphicsStateScanner::feed(const char* data, size_t size)
{
    // All state lives in members, so a token, string, comment or inline image cut across two
    // feed() calls carries on in the next; each case returns when the data ends mid-run.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    while (p < end) {
        switch (m_state) {
        case State::Space:
            while (p < end && kScan.byteClass[*p] == kWhite) {
                ++p;
            }
            if (p == end) {
                return;
            }
            // The byte that ended the white space is the first byte of the next token.
            startToken(char(*p++));
            continue;
        case State::Comment:
            // A comment runs to the end of its line; the line-end byte is consumed with it.
            while (p < end && *p != '\n' && *p != '\r') {
                ++p;
            }
            if (p < end) {
                ++p;
                m_state = State::Space;
            }
            continue;
        case State::String:
            while (p < end) {
                // The byte after a backslash is taken literally, so "\)" neither closes nor nests.
                if (m_escape) {
                    m_escape = false;
                    ++p;
                    continue;
                }
                while (p < end && kScan.stringByte[*p] == kPlain) {
                    ++p;
                }
                if (p == end) {
                    break;
                }
                const unsigned char c = *p++;
                // Unescaped parentheses balance: "(a(b)c)" raises nesting to 2 and back, ending
                // the string only at the last ")".
                if (c == '\\') {
                    m_escape = true;
                } else if (c == '(') {
                    ++m_nesting;
                } else if (--m_nesting == 0) {
                    m_state = State::Space;
                    break;
                }
            }
            continue;
        case State::Hex: {
            // A hex string holds no ">" before its end, so the first one closes it; without one
            // the state stays Hex for the next call.
            const void* close = std::memchr(p, '>', size_t(end - p));
            if (!close) {
                return;
            }
            p = static_cast<const unsigned char*>(close) + 1;
            m_state = State::Space;
            continue;
        }
        case State::AngleOpen:
            // "<<" opens a dictionary; anything else a hex string.
            m_state = (*p == '<' || *p == '>') ? State::Space : State::Hex;
            ++p;
            continue;
        case State::InlineImage: {
            // The data runs up to "EI" between white space.
            const char c = char(*p++);
            // Only white space right after "EI" ends the image; "EI" followed by anything else is
            // image data.
            if (m_imageMatch == 2 && isSpace(c)) {
                m_state = State::Space;
            } else if (m_imageMatch == 1 && c == 'I') {
                m_imageMatch = 2;
            } else if (m_imageMatch == 0 && c == 'E' && m_prevSpace) {
                m_imageMatch = 1;
            } else {
                m_imageMatch = 0;
            }
            m_prevSpace = isSpace(c);
            continue;
        }
        case State::Token:
        case State::Name: {
            // A run of regular bytes continues the current token; its full length is counted even
            // though only two bytes are stored.
            const unsigned char* const first = p;
            while (p < end && kScan.byteClass[*p] == kRegular) {
                ++p;
            }
            const size_t run = size_t(p - first);
            if (m_state == State::Token) {
                // Only the first two characters tell q, Q and ID apart.
                for (size_t k = 0; k < run && m_tokenLength + k < 2; ++k) {
                    m_token[m_tokenLength + k] = char(first[k]);
                }
            }
            m_tokenLength += run;
            // The token may continue in the next feed() call, so it is not ended at the end of the
            // buffer.
            if (p == end) {
                return;
            }
            // The token is judged before its ending byte is used, because "ID" switches to
            // InlineImage.
            endToken();
            const char c = char(*p++);
            if (m_state == State::InlineImage) {
                // The single white space after ID belongs to the operator.
                continue;
            }
            startToken(c);
            continue;
        }
        }
    }
}

// Picks the state from a token's first byte. Delimiters other than "(", "<", "/" and "%" carry no
// state of their own and are dropped.
void GraphicsStateScanner::startToken(char c)
{
    if (isSpace(c)) {
        m_state = State::Space;
    } else if (c == '%') {
        m_state = State::Comment;
    } else if (c == '(') {
        m_state = State::String;
        m_nesting = 1;
        m_escape = false;
    } else if (c == '<') {
        m_state = State::AngleOpen;
    } else if (c == '/') {
        m_state = State::Name;
        m_tokenLength = 0;
    } else if (isDelimiter(c)) {
        m_state = State::Space;
    } else {
        m_state = State::Token;
        m_token[0] = c;
        m_tokenLength = 1;
    }
}

// Counts q and Q only as whole one-byte operators, never inside names or longer tokens. endDepth
// is the running balance and minDepth its lowest point after a Q: "Q q q" lowers endDepth by one,
// then raises it by two, and minDepth keeps the low point.
void GraphicsStateScanner::endToken()
{
    if (m_state == State::Token) {
        if (m_tokenLength == 1 && m_token[0] == 'q') {
            ++m_depth.endDepth;
        } else if (m_tokenLength == 1 && m_token[0] == 'Q') {
            --m_depth.endDepth;
            m_depth.minDepth = std::min(m_depth.minDepth, m_depth.endDepth);
        } else if (m_tokenLength == 2 && m_token[0] == 'I' && m_token[1] == 'D') {
            m_state = State::InlineImage;
            m_imageMatch = 0;
            m_prevSpace = true;
            return;
        }
    }
    m_state = State::Space;
}

// A token still open at the end counts; an unclosed string, comment or image adds nothing. Only
// the state is reset, not the counts.
QDepth GraphicsStateScanner::finish()
{
    if (m_state == State::Token || m_state == State::Name) {
        endToken();
    }
    m_state = State::Space;
    return m_depth;
}

QDepth scanGraphicsStateDepth(const char* data, size_t size)
{
    GraphicsStateScanner scanner;
    scanner.feed(data, size);
    return scanner.finish();
}

namespace {

// Decoded stream data goes straight into the scanner, never into a buffer.
class ScanPipeline : public Pipeline
{
public:
    // No next pipeline; bytes reach the scanner as qpdf decodes them.
    explicit ScanPipeline(GraphicsStateScanner& scanner)
        : Pipeline("ikm-scan", nullptr), m_scanner(scanner)
    {
    }
    void write(unsigned char const* data, size_t len) override
    {
        m_scanner.feed(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

private:
    GraphicsStateScanner& m_scanner;
};

// One content stream measured away from qpdf, which is not thread-safe: its
// raw bytes are read on the document's thread, inflated and scanned on any.
struct ScanJob
{
    // The stream's object, the key under which the result is stored in depths.
    QPDFObjGen og;
    // Undecoded bytes fetched on the document's thread; null when the stream must go through
    // qpdf's filters.
    std::shared_ptr<Buffer> raw;
    // Whether raw holds Flate data to inflate before scanning.
    bool inflate = false;
    bool done = false; // false: measure it through qpdf after all
    // Valid only when done is true.
    QDepth depth;
};

// True when `stream` is unfiltered or plain Flate, which the workers decode
// exactly as qpdf would; anything else goes through qpdf's own filters.
bool scannableOffThread(QPDFObjectHandle dict, bool& inflate)
{
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isNull()) {
        inflate = false;
        return true;
    }
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    // Any decode parameters (a predictor, for one) change what Flate yields, so such streams stay
    // with qpdf.
    if (!parms.isNull()) {
        return false;
    }
    QPDFObjectHandle name = filter;
    if (filter.isArray()) {
        if (filter.getArrayNItems() != 1) {
            return false;
        }
        name = filter.getArrayItem(0);
    }
    // Set before the name check; when false is returned no raw data is fetched, so it is not used.
    inflate = true;
    return name.isNameAndEquals("/FlateDecode");
}

// Runs on whichever thread took the job and touches only that job, so it takes no lock.
void runScanJob(ScanJob& job)
{
    if (!job.raw) {
        return; // left to qpdf's filters
    }
    GraphicsStateScanner scanner;
    const auto* data = job.raw->getBuffer();
    const size_t size = job.raw->getSize();
    if (!job.inflate) {
        scanner.feed(reinterpret_cast<const char*>(data), size);
        job.depth = scanner.finish();
        job.done = true;
        return;
    }
    // zlib's avail_in is a uInt, so larger data is left to qpdf.
    if (size > UINT_MAX) {
        return;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return;
    }
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(size);
    // Output goes to the scanner 32 KiB at a time, so only the compressed stream is held whole.
    unsigned char out[32768];
    int status = Z_OK;
    // Z_BUF_ERROR (input used up before the end) or a data error ends the loop as well as
    // Z_STREAM_END.
    while (status == Z_OK) {
        zs.next_out = out;
        zs.avail_out = sizeof(out);
        status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END) {
            scanner.feed(reinterpret_cast<const char*>(out), sizeof(out) - zs.avail_out);
        }
    }
    inflateEnd(&zs);
    // Damage, a cut-off stream or bytes after its end: qpdf decides what
    // such a stream holds, so it is measured there.
    if (status == Z_STREAM_END && zs.avail_in == 0) {
        job.depth = scanner.finish();
        job.done = true;
    }
}

// The scan jobs of a run of consecutive pages.
struct ScanChunk
{
    std::vector<ScanJob> jobs;
    // Handed out by atomic post-increment, so the owner and the helper get distinct jobs.
    std::atomic<size_t> next{0};     // the next job to take
    // Reaches jobs.size() when the last job finishes; wait() sleeps until it does.
    std::atomic<size_t> finished{0}; // jobs done
};

// One helper thread that works through queued chunks in order. The owner
// takes jobs of the chunk it waits for too, so neither side idles.
class BalanceScan
{
public:
    BalanceScan() = default;
    BalanceScan(const BalanceScan&) = delete;
    BalanceScan& operator=(const BalanceScan&) = delete;
    // m_stopping is set under the lock so the helper's wait predicate sees it; a chunk the helper
    // is working on is finished before it returns and is joined.
    ~BalanceScan()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_all();
        if (m_helper.joinable()) {
            m_helper.join();
        }
    }

    // Without a helper every job runs in wait().
    void push(std::shared_ptr<ScanChunk> chunk, bool threaded)
    {
        // The helper starts on the first threaded push; if the thread cannot be created the chunk
        // is not queued and wait() runs all of its jobs.
        if (threaded && !m_helper.joinable()) {
            try {
                m_helper = std::thread([this] { run(); });
            } catch (const std::system_error&) {
            }
        }
        if (!m_helper.joinable()) {
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // Chunks are shared with the owner's chunksAhead, so they outlive their queue entry.
            m_queue.push_back(std::move(chunk));
        }
        m_work.notify_one();
    }

    // The caller works on the chunk itself, then sleeps until the jobs the helper took are
    // finished, and removes the chunk from the queue so the helper no longer looks at it.
    void wait(ScanChunk& chunk)
    {
        work(chunk);
        std::unique_lock lock(m_mutex);
        // work() notifies under the same mutex this predicate is checked under, so the last finish
        // cannot fall between the check and the sleep.
        m_done.wait(lock, [&] { return chunk.finished.load() >= chunk.jobs.size(); });
        std::erase_if(m_queue, [&](const auto& queued) { return queued.get() == &chunk; });
    }

    // Drops chunks nobody will wait for; a job under way finishes harmlessly.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }

private:
    void work(ScanChunk& chunk)
    {
        const size_t count = chunk.jobs.size();
        // Each thread takes indices until none remain; next can pass count, which is harmless
        // because it is only compared.
        for (size_t i = chunk.next++; i < count; i = chunk.next++) {
            runScanJob(chunk.jobs[i]);
            // Only the thread that finishes the last job notifies.
            if (++chunk.finished == count) {
                std::lock_guard lock(m_mutex);
                m_done.notify_all();
            }
        }
    }

    void run()
    {
        for (;;) {
            std::shared_ptr<ScanChunk> chunk;
            {
                std::unique_lock lock(m_mutex);
                // Takes the oldest queued chunk with jobs left, so the helper works in page order.
                m_work.wait(lock, [&] {
                    if (m_stopping) {
                        return true;
                    }
                    for (const auto& queued : m_queue) {
                        if (queued->next.load() < queued->jobs.size()) {
                            chunk = queued;
                            return true;
                        }
                    }
                    return false;
                });
                if (m_stopping) {
                    return;
                }
            }
            // Works outside the lock; the shared_ptr keeps the chunk alive even if clear() or
            // wait() removed it from the queue.
            work(*chunk);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<ScanChunk>> m_queue;
    bool m_stopping = false;
    std::thread m_helper;
};

} // namespace

// ---------------------------------------------------------------------------

struct PdfDocument::Private
{
    std::unique_ptr<QPDF> pdf;
    // Set when the file can be written as a patch of itself: new objects then
    // live in `added`, and `changed` lists the file's objects we modified.
    std::optional<PatchBase> patch;
    // A separate QPDF that holds only new objects, made from the patch base's nextObject; null for
    // a full rewrite.
    std::unique_ptr<QPDF> added;
    std::set<QPDFObjGen> changed;
    // Object numbers under which link() has already put an empty dictionary into the file.
    std::set<QPDFObjGen> linked;
    std::vector<QPDFObjectHandle> pages;
    // Parallel to pages, computed once in open().
    std::vector<PageGeometry> geometry;
    // Keyed by alpha 0..255 and shared by every canvas of this document.
    std::map<int, QPDFObjectHandle> extGStates;
    // images, shapes and forms are indexed by the ids of PdfImage, PdfShape and PdfForm.
    std::vector<QPDFObjectHandle> images;
    std::vector<QPDFObjectHandle> shapes;
    std::vector<QPDFObjectHandle> forms;
    // prefixes are keyed by their q count, suffixes by their whole text, so pages with identical
    // ones share one stream.
    std::map<int, QPDFObjectHandle> prefixes;
    std::map<std::string, QPDFObjectHandle> suffixes;
    // Measured content streams by object, so a stream shared by several pages is scanned once;
    // cleared at the end of overlayForms.
    std::map<QPDFObjGen, QDepth> depths;

    // Pages being measured ahead of overlayForms, a few chunks at a time so
    // the raw data held stays bounded whatever the page count.
    static constexpr size_t kChunk = 512;
    // At most two chunks of 512 pages hold raw stream data at once: the one being overlaid and the
    // one the helper scans.
    static constexpr size_t kChunksAhead = 2;
    std::vector<int> plannedPages;
    size_t collectedTo = 0;
    bool threadedScan = false;
    std::deque<std::shared_ptr<ScanChunk>> chunksAhead;
    // Last, so the helper stops before anything it could touch goes.
    BalanceScan scan;

    // Replaces any earlier plan; an empty list drops every queued chunk, which is how overlayForms
    // ends.
    void planScan(const std::vector<int>& pageIndices)
    {
        scan.clear();
        chunksAhead.clear();
        plannedPages = pageIndices;
        collectedTo = 0;
        // A helper pays off only over some pages, and only with a second core.
        threadedScan = pageIndices.size() >= 64 && std::thread::hardware_concurrency() > 1;
        topUpScan();
    }

    // Fetches raw data here, on the document's thread, because collectScanJobs calls into qpdf.
    void topUpScan()
    {
        while (chunksAhead.size() < kChunksAhead && collectedTo < plannedPages.size()) {
            const size_t to = std::min(collectedTo + kChunk, plannedPages.size());
            auto chunk = std::make_shared<ScanChunk>();
            chunk->jobs = collectScanJobs(plannedPages, collectedTo, to);
            scan.push(chunk, threadedScan);
            chunksAhead.push_back(std::move(chunk));
            collectedTo = to;
        }
    }

    // Where new objects go.
    QPDF& target() { return added ? *added : *pdf; }

    // A reference from the file's objects to a new object. qpdf keeps each
    // document's objects apart, so the file gets a stand-in with the new
    // object's number; only the number is ever written.
    QPDFObjectHandle link(QPDFObjectHandle obj)
    {
        // Without a patch there is one document, so the object is used as it is.
        if (!added) {
            return obj;
        }
        const QPDFObjGen og = obj.getObjGen();
        // Only the first link under a number installs the empty dictionary; later links reuse it.
        if (linked.insert(og).second) {
            pdf->replaceObject(og, QPDFObjectHandle::newDictionary());
        }
        return pdf->getObjectByObjGen(og);
    }

    // Records that the object holding `obj` changed: `obj` itself when it is
    // indirect, else `holder`.
    void markChanged(QPDFObjectHandle obj, QPDFObjectHandle holder)
    {
        // Only a patch needs the list of changed file objects.
        if (added) {
            changed.insert(obj.isIndirect() ? obj.getObjGen() : holder.getObjGen());
        }
    }

    // One /ca and /CA pair per alpha value, created once; alpha 128 gives 0.502.
    QPDFObjectHandle extGState(int alpha)
    {
        auto it = extGStates.find(alpha);
        if (it != extGStates.end()) {
            return it->second;
        }
        auto gs = QPDFObjectHandle::newDictionary();
        gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
        gs.replaceKey("/ca", QPDFObjectHandle::newReal(alpha / 255.0, 4, true));
        gs.replaceKey("/CA", QPDFObjectHandle::newReal(alpha / 255.0, 4, true));
        auto indirect = target().makeIndirectObject(gs);
        extGStates.emplace(alpha, indirect);
        return indirect;
    }

    // Measures through qpdf's own decoding, keeping the depth only when qpdf reports the data
    // piped and filtered; a failure or exception stores an empty depth. Results are cached per
    // object, except for non-streams.
    QDepth streamDepth(QPDFObjectHandle stream)
    {
        if (!stream.isStream()) {
            return {};
        }
        const QPDFObjGen og = stream.getObjGen();
        auto it = depths.find(og);
        if (it != depths.end()) {
            return it->second;
        }
        QDepth depth;
        try {
            GraphicsStateScanner scanner;
            ScanPipeline sink(scanner);
            bool filtered = false;
            // Content a viewer cannot decode draws nothing and changes no state.
            if (stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true) && filtered) {
                depth = scanner.finish();
            }
        } catch (const std::exception&) {
        }
        depths.emplace(og, depth);
        return depth;
    }

    // The parts of a contents array are combined in array order with QDepth::then, as a viewer
    // runs them as one stream.
    QDepth contentDepth(QPDFObjectHandle contents)
    {
        if (contents.isArray()) {
            QDepth depth;
            const int n = contents.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                depth = depth.then(streamDepth(contents.getArrayItem(i)));
            }
            return depth;
        }
        return streamDepth(contents);
    }

    // Scan jobs for the content streams of `pages` not measured yet.
    std::vector<ScanJob> collectScanJobs(const std::vector<int>& pages, size_t from, size_t to)
    {
        std::vector<ScanJob> jobs;
        std::set<QPDFObjGen> queued;
        auto add = [&](QPDFObjectHandle stream) {
            if (!stream.isStream()) {
                return;
            }
            const QPDFObjGen og = stream.getObjGen();
            if (depths.count(og) || !queued.insert(og).second) {
                return;
            }
            ScanJob job;
            job.og = og;
            try {
                if (scannableOffThread(stream.getDict(), job.inflate)) {
                    // getRawStreamData is a qpdf call, so it runs here on the calling thread, not
                    // in the job.
                    job.raw = stream.getRawStreamData();
                }
            } catch (const std::exception&) {
                // A stream qpdf cannot hand over raw is still queued, without data, so
                // settleScanJobs measures it through streamDepth.
                job.raw.reset();
            }
            jobs.push_back(std::move(job));
        };
        for (size_t i = from; i < to; ++i) {
            const int index = pages[i];
            // Out-of-range indices are skipped here; overlayForm reaches them through at(), which
            // throws, and reports the failure.
            if (index < 0 || size_t(index) >= this->pages.size()) {
                continue;
            }
            try {
                QPDFObjectHandle contents = this->pages[size_t(index)].getKey("/Contents");
                if (contents.isArray()) {
                    const int n = contents.getArrayNItems();
                    for (int k = 0; k < n; ++k) {
                        add(contents.getArrayItem(k));
                    }
                } else {
                    add(contents);
                }
            } catch (const std::exception&) {
                // overlayForm meets the same damage and reports it.
            }
        }
        return jobs;
    }

    // Records what the scan jobs measured; the rest through qpdf.
    void settleScanJobs(std::vector<ScanJob>& jobs)
    {
        for (ScanJob& job : jobs) {
            if (job.done) {
                depths.emplace(job.og, job.depth);
            } else {
                streamDepth(pdf->getObjectByObjGen(job.og));
            }
        }
        // Releases the raw buffers once their results are recorded.
        jobs.clear();
    }

    // A stream of count "q " operators ending in a newline, cached per count; 2 gives "q q\n".
    // count must be at least 1 for text.back().
    QPDFObjectHandle prefix(int count)
    {
        auto it = prefixes.find(count);
        if (it != prefixes.end()) {
            return it->second;
        }
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "q ";
        }
        text.back() = '\n';
        auto stream = target().newStream(text);
        prefixes.emplace(count, stream);
        return stream;
    }

    // Closes closeCount levels, then draws the form by name under the page matrix in a q/Q of its
    // own; closeCount 1, an identity matrix and /IkmFx0 give "\nQ q 1 0 0 1 0 0 cm\n/IkmFx0 Do
    // Q\n".
    QPDFObjectHandle suffix(int closeCount, const QTransform& matrix, const std::string& name)
    {
        // The leading newline keeps the first Q apart from the last token of the page's own
        // content.
        QByteArray text("\n");
        for (int i = 0; i < closeCount; ++i) {
            text.append("Q ");
        }
        text.append("q ");
        appendMatrix(text, matrix);
        text.append(name.c_str());
        text.append(" Do Q\n");
        const std::string key = text.toStdString();
        auto it = suffixes.find(key);
        if (it != suffixes.end()) {
            return it->second;
        }
        auto stream = target().newStream(key);
        suffixes.emplace(key, stream);
        return stream;
    }
};

// One form's content text and the resources it names; finishForm turns the name maps into the
// form's /Resources.
struct PdfCanvas::Private
{
    PdfDocument* doc = nullptr;
    QByteArray content;
    // Per-canvas names pointing at the document's shared alpha states.
    std::map<std::string, QPDFObjectHandle> extGStates;
    std::map<std::string, QPDFObjectHandle> xObjects;
    // Named /Ax<n> in the order this canvas made them.
    std::map<std::string, QPDFObjectHandle> shadings;

    // Sets fill and stroke alpha together, since the shared state carries /ca and /CA; 300 is
    // clamped to 255 and uses /Gs255.
    void useAlpha(int alpha)
    {
        alpha = std::clamp(alpha, 0, 255);
        const std::string name = "/Gs" + std::to_string(alpha);
        if (!extGStates.count(name)) {
            extGStates.emplace(name, doc->d->extGState(alpha));
        }
        content.append(name.c_str());
        content.append(" gs\n");
    }

    // emplace keeps the first object under a name; names are built from ids, so each name stands
    // for one object.
    void doXObject(const std::string& name, QPDFObjectHandle obj, const QTransform& t,
                   bool opaque = false)
    {
        xObjects.emplace(name, obj);
        content.append("q ");
        if (opaque) {
            // An image carries its own alpha; the fill alpha would apply on top.
            useAlpha(255);
        }
        appendMatrix(content, t);
        content.append(name.c_str());
        content.append(" Do Q\n");
    }
};

// The canvas keeps a pointer to doc, so the document must outlive it.
PdfCanvas::PdfCanvas(PdfDocument& doc, QSizeF size) : d(std::make_unique<Private>()), m_size(size)
{
    d->doc = &doc;
}

PdfCanvas::PdfCanvas(PdfCanvas&&) noexcept = default;
PdfCanvas& PdfCanvas::operator=(PdfCanvas&&) noexcept = default;
PdfCanvas::~PdfCanvas() = default;

void PdfCanvas::save()
{
    d->content.append("q\n");
}

void PdfCanvas::restore()
{
    d->content.append("Q\n");
}

void PdfCanvas::translate(double dx, double dy)
{
    transform(QTransform::fromTranslate(dx, dy));
}

void PdfCanvas::rotate(double degrees)
{
    transform(QTransform().rotate(degrees));
}

// Concatenates with the current matrix, so translate then rotate turns about the translated
// origin.
void PdfCanvas::transform(const QTransform& t)
{
    appendMatrix(d->content, t);
}

void PdfCanvas::setFill(const QColor& color)
{
    appendRgb(d->content, color);
    d->content.append("rg\n");
    // Alpha follows the colour, and the shared state also changes stroke alpha.
    d->useAlpha(color.alpha());
}

void PdfCanvas::setStroke(const QColor& color, double width)
{
    appendRgb(d->content, color);
    d->content.append("RG\n");
    d->useAlpha(color.alpha());
    // A negative width becomes 0, which PDF draws as the thinnest line the device can show; "0 j 0
    // J" sets miter joins and butt caps.
    appendNum(d->content, std::max(0.0, width));
    d->content.append(" w 0 j 0 J\n");
}

// Fills with the nonzero winding rule ("f") whatever the path's Qt fill rule.
void PdfCanvas::fillPath(const QPainterPath& path, const QColor& color)
{
    setFill(color);
    appendPath(d->content, path);
    d->content.append("f\n");
}

void PdfCanvas::strokePath(const QPainterPath& path, const QColor& color, double width)
{
    setStroke(color, width);
    appendPath(d->content, path);
    d->content.append("S\n");
}

// Clips to the path and paints a type 2 axial shading from p1 to p2, extended past both ends so
// the whole clip is covered; the colours' own alpha is ignored and alpha applies instead.
void PdfCanvas::fillPathAxial(const QPainterPath& path, QPointF p1, const QColor& c1, QPointF p2,
                              const QColor& c2, int alpha)
{
    if (p1 == p2) {
        // No direction to run along: the start colour alone.
        QColor c = c1;
        c.setAlpha(std::clamp(alpha, 0, 255));
        fillPath(path, c);
        return;
    }
    auto function = QPDFObjectHandle::newDictionary();
    function.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
    function.replaceKey("/Domain", QPDFObjectHandle::parse("[0 1]"));
    function.replaceKey("/C0", rgbArray(c1));
    function.replaceKey("/C1", rgbArray(c2));
    function.replaceKey("/N", QPDFObjectHandle::newInteger(1));
    auto shading = QPDFObjectHandle::newDictionary();
    shading.replaceKey("/ShadingType", QPDFObjectHandle::newInteger(2));
    shading.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    // Coords reuses qpdf's four-number Rectangle as x0 y0 x1 y1, written as given.
    shading.replaceKey("/Coords", QPDFObjectHandle::newArray(
                                      QPDFObjectHandle::Rectangle(p1.x(), p1.y(), p2.x(), p2.y())));
    shading.replaceKey("/Function", function);
    shading.replaceKey("/Extend", QPDFObjectHandle::parse("[true true]"));
    // Counts this canvas's shadings, so each call gets a fresh name: /Ax0, /Ax1, and so on.
    const std::string name = "/Ax" + std::to_string(d->shadings.size());
    d->shadings.emplace(name, shading);

    // q/Q confine the clip and the alpha to this fill.
    d->content.append("q\n");
    d->useAlpha(alpha);
    appendPath(d->content, path);
    d->content.append("W n\n");
    d->content.append(name.c_str());
    d->content.append(" sh\nQ\n");
}

void PdfCanvas::drawImage(const PdfImage& image, const QRectF& target)
{
    if (image.isNull()) {
        return;
    }
    // Image space has its first row at the top of the unit square: flip it
    // into this y-down space.
    const QTransform t(target.width(), 0, 0, -target.height(), target.left(), target.bottom());
    // at() throws std::out_of_range for an id this document did not issue.
    d->doXObject("/Im" + std::to_string(image.id), d->doc->d->images.at(size_t(image.id)), t, true);
}

void PdfCanvas::placeShape(const PdfShape& shape, const QTransform& t)
{
    if (shape.isNull()) {
        return;
    }
    d->doXObject("/Pa" + std::to_string(shape.id), d->doc->d->shapes.at(size_t(shape.id)), t);
}

// ---------------------------------------------------------------------------

PdfDocument::PdfDocument() : d(std::make_unique<Private>()) {}
PdfDocument::~PdfDocument() = default;

// Valid only after a successful open(); closeLater() leaves no document behind.
QPDF& PdfDocument::qpdf()
{
    return *d->pdf;
}

// The file is parsed and every page's geometry computed in locals before d is replaced, so a parse
// failure leaves the earlier state as it was.
Result<void> PdfDocument::open(const QString& path)
{
    try {
        auto pdf = std::make_unique<QPDF>();
        // Warnings about damage qpdf recovers from are not printed.
        pdf->setSuppressWarnings(true);
        const QByteArray name = QFile::encodeName(path);
        pdf->processInputSource(std::make_shared<BlockFileSource>(
            path, std::string(name.constData(), size_t(name.size()))));
        std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
        std::vector<PageGeometry> geometry;
        geometry.reserve(pages.size());
        for (auto& page : pages) {
            geometry.push_back(pageGeometry(page));
        }
        d = std::make_unique<Private>();
        // A file inspectForPatching accepts gets a separate store for new objects; otherwise save
        // rewrites the document whole.
        d->patch = inspectForPatching(*pdf, path);
        if (d->patch) {
            d->added = makeNewObjectStore(d->patch->nextObject);
        }
        d->pdf = std::move(pdf);
        d->pages = std::move(pages);
        d->geometry = std::move(geometry);
        return {};
    } catch (const std::exception& e) {
        return Result<void>::failure(QString::fromStdString(resultText(e)));
    }
}

bool PdfDocument::patchesInPlace() const
{
    return d->patch.has_value();
}

// Moves the old state into a shared_ptr captured by the lambda handed to support::releaseLater,
// then installs an empty one, so the document reads as closed at once.
void PdfDocument::closeLater()
{
    if (d) {
        support::releaseLater([released = std::shared_ptr<Private>(std::move(d))] {});
        d = std::make_unique<Private>();
    }
}

int PdfDocument::pageCount() const
{
    return int(d->pages.size());
}

// at() throws for an index outside 0..pageCount()-1.
QSizeF PdfDocument::pageSize(int index) const
{
    return d->geometry.at(size_t(index)).size;
}

QTransform PdfDocument::pageMatrix(int index) const
{
    return d->geometry.at(size_t(index)).matrix;
}

// Drawing space is y-down points of the given size; finishForm turns the canvas into a form.
PdfCanvas PdfDocument::beginForm(QSizeF size)
{
    return PdfCanvas(*this, size);
}

// The canvas's content becomes a new form stream with a BBox of the canvas size; each resource
// category with entries becomes a direct dictionary in its /Resources. The returned id indexes
// forms.
Result<PdfForm> PdfDocument::finishForm(PdfCanvas&& canvas)
{
    try {
        auto resources = QPDFObjectHandle::newDictionary();
        auto addCategory = [&](const char* key,
                               const std::map<std::string, QPDFObjectHandle>& entries) {
            if (entries.empty()) {
                return;
            }
            auto dict = QPDFObjectHandle::newDictionary();
            for (const auto& [name, obj] : entries) {
                dict.replaceKey(name, obj);
            }
            resources.replaceKey(key, dict);
        };
        addCategory("/ExtGState", canvas.d->extGStates);
        addCategory("/XObject", canvas.d->xObjects);
        addCategory("/Shading", canvas.d->shadings);

        // With a patch the form goes into the new-object store and reaches the file only through
        // link() in overlayForm.
        auto form = d->target().newStream(canvas.d->content.toStdString());
        auto dict = form.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", rectArray(QRectF(QPointF(0, 0), canvas.size())));
        dict.replaceKey("/Resources", resources);
        d->forms.push_back(form);
        return PdfForm{int(d->forms.size()) - 1};
    } catch (const std::exception& e) {
        return Result<PdfForm>::failure(QString::fromStdString(resultText(e)));
    }
}

namespace {

// The page or page-tree node whose /Resources entry is `resources`: the node
// whose object changes when a direct resource dictionary does.
QPDFObjectHandle resourcesHolder(QPDFObjectHandle page, QPDFObjectHandle resources)
{
    constexpr int kMaxTreeDepth = 256; // a /Parent loop must end
    QPDFObjectHandle node = page;
    for (int depth = 0; depth < kMaxTreeDepth && node.isDictionary(); ++depth) {
        // Climbs /Parent to the node whose own /Resources is this object, the one getAttribute
        // inherited from; falls back to the page.
        if (node.getKey("/Resources").isSameObjectAs(resources)) {
            return node;
        }
        node = node.getKey("/Parent");
    }
    return page;
}

} // namespace

// Puts the form into the page's XObject resources and rewrites /Contents as [prefix, the page's
// streams, suffix]: the prefix opens enough q levels that stray Q operators in the page cannot pop
// below its starting state, and the suffix closes all of them before the form is drawn.
Result<void> PdfDocument::overlayForm(int pageIndex, const PdfForm& form)
{
    try {
        QPDFObjectHandle page = d->pages.at(size_t(pageIndex));
        QPDFObjectHandle formObj = d->link(d->forms.at(size_t(form.id)));
        // /Contents changes below, so the page is marked first.
        d->markChanged(page, page);

        // Resources may be inherited and shared by many pages; the name is
        // per form, so sharing pages all see the same name for the same form.
        QPDFPageObjectHelper helper(page);
        QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
        QPDFObjectHandle holder = resourcesHolder(page, resources);
        // A page with no resource dictionary gets one of its own, directly in the page.
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Resources", resources);
            holder = page;
        }
        QPDFObjectHandle xObjects = resources.getKey("/XObject");
        if (!xObjects.isDictionary()) {
            xObjects = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xObjects);
            // The new /XObject dictionary is direct inside resources, so the change belongs to
            // resources, or to their holder when they are direct.
            d->markChanged(resources, holder);
        }
        // The same form keeps the same name on every page; a name another object already holds is
        // replaced by one qpdf makes unique from the /IkmFx prefix.
        std::string name = "/IkmFx" + std::to_string(form.id);
        if (xObjects.hasKey(name) && !xObjects.getKey(name).isSameObjectAs(formObj)) {
            int suffix = 0;
            name = resources.getUniqueResourceName("/IkmFx", suffix);
        }
        xObjects.replaceKey(name, formObj);
        d->markChanged(xObjects, resources.isIndirect() ? resources : holder);

        QPDFObjectHandle contents = page.getKey("/Contents");
        // When called from overlayForms the streams were measured ahead; a direct call scans them
        // here through qpdf.
        const QDepth depth = d->contentDepth(contents);
        // E.g. content with minDepth -1 and endDepth 0 gets opens = 1 - (-1) = 2 and closes = 2 +
        // 0 = 2; content "q q" with minDepth 0 and endDepth 2 gets opens 1 and closes 3.
        const int opens = 1 - depth.minDepth;
        const int closes = opens + depth.endDepth;

        auto array = QPDFObjectHandle::newArray();
        array.appendItem(d->link(d->prefix(opens)));
        if (contents.isArray()) {
            // Anything but a stream in a contents array is damage that readers
            // stop at, and the watermark comes after it.
            const int n = contents.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle part = contents.getArrayItem(i);
                if (part.isStream()) {
                    array.appendItem(part);
                }
            }
        } else if (contents.isStream()) {
            array.appendItem(contents);
        }
        // The page matrix maps the form's y-down point space onto the page; it applies after every
        // opened level is closed, so the form sees the page's initial graphics state.
        array.appendItem(d->link(d->suffix(closes, pageMatrix(pageIndex), name)));
        page.replaceKey("/Contents", array);
        return {};
    } catch (const std::exception& e) {
        return Result<void>::failure(QString::fromStdString(resultText(e)));
    }
}

// Each chunk's scans are waited for and settled, the next chunk is queued, then the chunk's pages
// are overlaid. On a failure the plan is dropped and that failure returned; pages overlaid before
// it stay changed.
Result<void> PdfDocument::overlayForms(const std::vector<int>& pageIndices,
                                       const std::vector<PdfForm>& forms)
{
    if (forms.size() != pageIndices.size()) {
        return Result<void>::failure(QStringLiteral("one form per page expected"));
    }
    d->planScan(pageIndices);
    // Each chunk's pages are overlaid while the helper measures the next.
    for (size_t from = 0; from < pageIndices.size(); from += Private::kChunk) {
        const size_t to = std::min(from + Private::kChunk, pageIndices.size());
        // planScan queued chunks in the same order and size as this loop, so the front chunk
        // covers from..to.
        std::shared_ptr<ScanChunk> chunk = d->chunksAhead.front();
        d->chunksAhead.pop_front();
        d->scan.wait(*chunk);
        d->settleScanJobs(chunk->jobs);
        d->topUpScan();
        for (size_t i = from; i < to; ++i) {
            if (auto placed = overlayForm(pageIndices[i], forms[i]); !placed) {
                d->planScan({});
                return placed;
            }
        }
    }
    d->planScan({});
    // The pages now start with their own prefix; what was measured is spent,
    // and the writer needs the memory more.
    d->depths.clear();
    return {};
}

// Splits the pixels into an 8-bit RGB image and, unless every pixel is opaque, an 8-bit gray
// /SMask holding the alpha; the returned size is in pixels.
Result<PdfImage> PdfDocument::addImage(const QImage& source)
{
    try {
        // Straight ARGB32, so colour and alpha split without undoing premultiplication.
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        const int w = image.width();
        const int h = image.height();
        if (w <= 0 || h <= 0) {
            return Result<PdfImage>::failure(QStringLiteral("empty image"));
        }
        std::string rgb;
        std::string alpha;
        // size_t products, since width times height times 3 can exceed an int.
        rgb.resize(size_t(w) * size_t(h) * 3);
        alpha.resize(size_t(w) * size_t(h));
        bool opaque = true;
        size_t k = 0;
        for (int y = 0; y < h; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x, ++k) {
                const QRgb p = line[x];
                rgb[k * 3] = char(qRed(p));
                rgb[k * 3 + 1] = char(qGreen(p));
                rgb[k * 3 + 2] = char(qBlue(p));
                alpha[k] = char(qAlpha(p));
                opaque = opaque && qAlpha(p) == 255;
            }
        }
        auto makeImage = [&](const std::string& data, const char* colorSpace) {
            auto stream = d->target().newStream(data);
            auto dict = stream.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            return stream;
        };
        auto xobject = makeImage(rgb, "/DeviceRGB");
        // A fully opaque image gets no soft mask, saving w * h bytes.
        if (!opaque) {
            xobject.getDict().replaceKey("/SMask", makeImage(alpha, "/DeviceGray"));
        }
        d->images.push_back(xobject);
        return PdfImage{int(d->images.size()) - 1, QSizeF(w, h)};
    } catch (const std::exception& e) {
        return Result<PdfImage>::failure(QString::fromStdString(resultText(e)));
    }
}

// The stream sets no colour or alpha, so the shape paints with whatever the placing content has
// set; placeShape draws it.
Result<PdfShape> PdfDocument::addShape(const QPainterPath& path, bool stroke, double strokeWidth)
{
    try {
        QByteArray content;
        appendPath(content, path);
        content.append(stroke ? "S\n" : "f\n");
        // Miter joins reach up to half the miter limit (10) times the width.
        const double margin = 1.0 + (stroke ? 5.0 * std::max(0.0, strokeWidth) : 0.0);
        const QRectF box = path.boundingRect().adjusted(-margin, -margin, margin, margin);
        auto form = d->target().newStream(content.toStdString());
        auto dict = form.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", rectArray(box));
        dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        d->shapes.push_back(form);
        return PdfShape{int(d->shapes.size()) - 1};
    } catch (const std::exception& e) {
        return Result<PdfShape>::failure(QString::fromStdString(resultText(e)));
    }
}

// Writes through QSaveFile, either with writePatched using the changed objects and the new-object
// store, or with qpdf's writer forced to 1.4; any exception cancels the temporary file.
Result<void> PdfDocument::save(const QString& path, const SaveOptions& options)
{
    if (!d->pdf) {
        return Result<void>::failure(QStringLiteral("no document open"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Result<void>::failure(QStringLiteral("output folder not writable"));
    }
    try {
        // The file claims 1.4 in its header; a catalog entry must not
        // contradict it.
        QPDFObjectHandle root = d->pdf->getRoot();
        if (root.hasKey("/Version")) {
            root.removeKey("/Version");
            d->markChanged(root, root);
        }
        SaveFilePipeline sink(file);
        if (d->patch) {
            PatchWrite what;
            what.changed = &d->changed;
            what.newObjects = d->added.get();
            what.deterministicId = options.deterministicId;
            writePatched(*d->patch, *d->pdf, what, sink);
        } else {
            QPDFWriter writer(*d->pdf);
            writer.setOutputPipeline(&sink);
            // Object streams need PDF 1.5, which would contradict the forced 1.4.
            writer.setObjectStreamMode(qpdf_o_disable);
            writer.forcePDFVersion("1.4");
            // The same input and options then give the same /ID.
            writer.setDeterministicID(options.deterministicId);
            writer.write();
        }
    } catch (const std::exception& e) {
        file.cancelWriting();
        return Result<void>::failure(QString::fromStdString(resultText(e)));
    }
    // A cut-off output must never be renamed into place.
    const Result<void> committed = support::commitSaveFile(file, QStringLiteral("output"));
    if (!committed) {
        return committed;
    }
    return {};
}

} // namespace ikm::engine
