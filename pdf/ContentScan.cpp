#include "pdf/ContentScan.h"

#include "pdf/BlockFileSource.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <libdeflate.h>
#include <zlib.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

namespace ikm::pdf {

namespace {

// How much the measuring thread yields to qpdf (a nice value added).
constexpr int kMeasureNiceness = 5;

// Byte classes of content-stream syntax.
enum ByteClass : unsigned char { kRegular, kWhite, kDelimiter };
// Bytes that end a run of plain string characters.
enum StringByte : unsigned char { kPlain, kSpecial };

struct ScanTables
{
    unsigned char byteClass[256] = {};
    unsigned char stringByte[256] = {};
    constexpr ScanTables()
    {
        for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'}) {
            byteClass[c] = kWhite;
        }
        for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) {
            byteClass[c] = kDelimiter;
        }
        for (unsigned char c : {'(', ')', '\\'}) {
            stringByte[c] = kSpecial;
        }
    }
};
constexpr ScanTables kScan;

// The first of `p`..`end` that is '(', ')' or a backslash, else `end`; eight
// bytes at a time, as string bytes are most of a text page's content.
const unsigned char* skipPlainStringBytes(const unsigned char* p, const unsigned char* const end)
{
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighs = 0x8080808080808080;
    auto hasZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        // '(' and ')' differ in the lowest bit only.
        if (hasZeroByte((word & ~kOnes) ^ (kOnes * '(')) || hasZeroByte(word ^ (kOnes * '\\'))) {
            break;
        }
        p += 8;
    }
    while (p < end && kScan.stringByte[*p] == kPlain) {
        ++p;
    }
    return p;
}

} // namespace

// Whole runs of token, white-space, string or comment bytes are skipped in
// tight loops; only their ends go through the state switch.
void GraphicsStateScanner::feed(const char* data, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    while (p < end) {
        switch (m_state) {
        case State::Space:
            // Bare tokens and names that end within this piece are taken
            // here whole; the byte ending one is looked at again.
            while (p < end) {
                const unsigned char c = *p;
                const unsigned char kind = kScan.byteClass[c];
                if (kind == kWhite) {
                    ++p;
                    continue;
                }
                if (kind == kDelimiter && c != '/') {
                    ++p;
                    startToken(char(c));
                    break;
                }
                const unsigned char* const first = p;
                const bool name = c == '/';
                ++p;
                while (p < end && kScan.byteClass[*p] == kRegular) {
                    ++p;
                }
                if (p == end) {
                    // It may go on in the next piece: the token states decide.
                    p = first + 1;
                    startToken(char(c));
                    break;
                }
                if (name) {
                    endOperand();
                } else if (bareToken(reinterpret_cast<const char*>(first), size_t(p - first))) {
                    ++p; // the single white space after ID belongs to the operator
                    break;
                }
            }
            continue;
        case State::Comment:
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
                if (m_escape) {
                    m_escape = false;
                    ++p;
                    continue;
                }
                p = skipPlainStringBytes(p, end);
                if (p == end) {
                    break;
                }
                const unsigned char c = *p++;
                if (c == '\\') {
                    m_escape = true;
                } else if (c == '(') {
                    ++m_nesting;
                } else if (--m_nesting == 0) {
                    m_state = State::Space;
                    endOperand();
                    break;
                }
            }
            continue;
        case State::Hex: {
            const void* close = std::memchr(p, '>', size_t(end - p));
            if (!close) {
                return;
            }
            p = static_cast<const unsigned char*>(close) + 1;
            m_state = State::Space;
            endOperand();
            continue;
        }
        case State::AngleOpen:
            // "<<" opens a dictionary, "<>" is an empty string; anything else
            // starts a hex string.
            if (*p == '<') {
                m_dictionaryHalves += 2;
                m_state = State::Space;
            } else if (*p == '>') {
                m_state = State::Space;
                endOperand();
            } else {
                m_state = State::Hex;
            }
            ++p;
            continue;
        case State::InlineImage: {
            // The data runs up to "EI" between white space.
            if (m_imageMatch == 0) {
                const void* e = std::memchr(p, 'E', size_t(end - p));
                const unsigned char* const at = e ? static_cast<const unsigned char*>(e) : end;
                if (at != p) {
                    m_prevSpace = isSpace(char(at[-1]));
                    p = at;
                    continue;
                }
            }
            const char c = char(*p++);
            if (m_imageMatch == 2 && isSpace(c)) {
                m_state = State::Space;
                m_operands = false; // EI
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
            if (p == end) {
                return;
            }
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
        if (c == '[') {
            ++m_arrays;
        } else if (c == ']' && m_arrays > 0 && --m_arrays == 0) {
            endOperand();
        } else if (c == '>' && m_dictionaryHalves > 0 && --m_dictionaryHalves == 0) {
            endOperand();
        }
    } else {
        m_state = State::Token;
        m_token[0] = c;
        m_tokenLength = 1;
    }
}

namespace {

// Numbers and the keywords true, false and null; any other bare token is an
// operator. No operator is four or five letters long starting with t, f or n.
bool isOperandToken(const char* start, size_t length)
{
    const char c = start[0];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        return true;
    }
    return (length == 4 && (c == 't' || c == 'n')) || (length == 5 && c == 'f');
}

} // namespace

bool GraphicsStateScanner::bareToken(const char* token, size_t length)
{
    if (m_arrays == 0 && m_dictionaryHalves == 0) {
        m_operands = isOperandToken(token, length);
    }
    if (length == 1 && token[0] == 'q') {
        ++m_depth.endDepth;
    } else if (length == 1 && token[0] == 'Q') {
        --m_depth.endDepth;
        m_depth.minDepth = std::min(m_depth.minDepth, m_depth.endDepth);
    } else if (length == 2 && token[0] == 'I' && token[1] == 'D') {
        m_state = State::InlineImage;
        m_imageMatch = 0;
        m_prevSpace = true;
        return true;
    }
    return false;
}

void GraphicsStateScanner::endToken()
{
    if (m_state == State::Name) {
        endOperand();
    } else if (m_state == State::Token && bareToken(m_token, m_tokenLength)) {
        return;
    }
    m_state = State::Space;
}

ContentFlaw GraphicsStateScanner::flawAtEnd() const
{
    switch (m_state) {
    case State::String:
    case State::AngleOpen:
    case State::Hex:
        return ContentFlaw::OpenString;
    case State::InlineImage:
        return ContentFlaw::OpenImage;
    default:
        break;
    }
    if (m_dictionaryHalves > 0) {
        return ContentFlaw::OpenDictionary;
    }
    if (m_arrays > 0) {
        return ContentFlaw::OpenArray;
    }
    return m_operands ? ContentFlaw::LeftOperands : ContentFlaw::None;
}

QDepth GraphicsStateScanner::finish()
{
    if (m_state == State::Token || m_state == State::Name) {
        endToken();
    }
    QDepth result = m_depth;
    result.flaw = flawAtEnd();
    m_state = State::Space;
    return result;
}

const char* contentFlawName(ContentFlaw flaw)
{
    switch (flaw) {
    case ContentFlaw::None:
        return "none";
    case ContentFlaw::Undecodable:
        return "data that does not decode";
    case ContentFlaw::OpenString:
        return "an unterminated string";
    case ContentFlaw::OpenArray:
        return "an unterminated array";
    case ContentFlaw::OpenDictionary:
        return "an unterminated dictionary";
    case ContentFlaw::OpenImage:
        return "an inline image without its end";
    case ContentFlaw::LeftOperands:
        return "operands without an operator";
    }
    return "unknown";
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
    inflate = true;
    return name.isNameAndEquals("/FlateDecode");
}

} // namespace

namespace {

// Whole-buffer inflation, several times faster than zlib's streaming inflate.
// One decompressor and one output buffer a thread, reused from stream to
// stream. It takes only data that decodes completely, checksum included, and
// ends exactly at the end of the input; everything else goes the streaming
// way, which decides as before.
class WholeInflater
{
public:
    // Larger output is left to the streaming way, which needs no buffer for it.
    static constexpr size_t kMaxOutput = size_t(16) << 20;

    WholeInflater() = default;
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;
    ~WholeInflater()
    {
        if (m_decompressor) {
            libdeflate_free_decompressor(m_decompressor);
        }
    }

    // Inflates `size` bytes at `data`; false when the streaming way must decide.
    bool inflate(const unsigned char* data, size_t size, const unsigned char*& out, size_t& outSize)
    {
        if (!m_decompressor) {
            m_decompressor = libdeflate_alloc_decompressor();
            if (!m_decompressor) {
                return false;
            }
        }
        // Content streams mostly inflate to three to six times their size.
        reserve(std::min(kMaxOutput, std::max(kFirstOutput, size * 4)));
        for (;;) {
            size_t used = 0;
            const libdeflate_result result = libdeflate_zlib_decompress_ex(
                m_decompressor, data, size, m_out.get(), m_capacity, &used, &outSize);
            if (result == LIBDEFLATE_SUCCESS) {
                out = m_out.get();
                return used == size;
            }
            if (result != LIBDEFLATE_INSUFFICIENT_SPACE || m_capacity >= kMaxOutput) {
                return false;
            }
            reserve(std::min(kMaxOutput, m_capacity * 4));
        }
    }

    // Gives back a buffer grown for an unusually large stream.
    void trim()
    {
        if (m_capacity > kKeptOutput) {
            m_out.reset();
            m_capacity = 0;
        }
    }

private:
    static constexpr size_t kFirstOutput = size_t(64) << 10;
    static constexpr size_t kKeptOutput = size_t(1) << 20;

    void reserve(size_t capacity)
    {
        if (capacity > m_capacity) {
            m_out.reset(); // never both at once
            m_out.reset(new unsigned char[capacity]);
            m_capacity = capacity;
        }
    }

    libdeflate_decompressor* m_decompressor = nullptr;
    std::unique_ptr<unsigned char[]> m_out;
    size_t m_capacity = 0;
};

// Inflates in pieces through zlib, feeding `scanner` as it goes; true when
// the data decoded completely and nothing follows it.
bool inflateStreaming(const unsigned char* data, size_t size, GraphicsStateScanner& scanner)
{
    if (size > UINT_MAX) {
        return false;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return false;
    }
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(size);
    unsigned char out[32768];
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = out;
        zs.avail_out = sizeof(out);
        status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END) {
            scanner.feed(reinterpret_cast<const char*>(out), sizeof(out) - zs.avail_out);
        }
    }
    inflateEnd(&zs);
    return status == Z_STREAM_END && zs.avail_in == 0;
}

} // namespace

void runScanJob(ScanJob& job, InflateWay way)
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
    if (way == InflateWay::Whole) {
        thread_local WholeInflater whole;
        const unsigned char* out = nullptr;
        size_t outSize = 0;
        const bool inflated = whole.inflate(data, size, out, outSize);
        if (inflated) {
            scanner.feed(reinterpret_cast<const char*>(out), outSize);
        }
        whole.trim();
        if (inflated) {
            job.depth = scanner.finish();
            job.done = true;
            return;
        }
    }
    // Damage, a cut-off stream or bytes after its end: qpdf decides what
    // such a stream holds, so it is measured there.
    if (inflateStreaming(data, size, scanner)) {
        job.depth = scanner.finish();
        job.done = true;
    }
}

BalanceScan::~BalanceScan()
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

void BalanceScan::push(std::shared_ptr<ScanChunk> chunk, bool threaded)
{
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
        m_queue.push_back(std::move(chunk));
    }
    m_work.notify_one();
}

void BalanceScan::wait(ScanChunk& chunk)
{
    work(chunk);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return chunk.finished.load() >= chunk.jobs.size(); });
    std::erase_if(m_queue, [&](const auto& queued) { return queued.get() == &chunk; });
}

void BalanceScan::clear()
{
    std::lock_guard lock(m_mutex);
    m_queue.clear();
}

void BalanceScan::work(ScanChunk& chunk)
{
    const size_t count = chunk.jobs.size();
    for (size_t i = chunk.next++; i < count; i = chunk.next++) {
        runScanJob(chunk.jobs[i]);
        if (++chunk.finished == count) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void BalanceScan::run()
{
    for (;;) {
        std::shared_ptr<ScanChunk> chunk;
        {
            std::unique_lock lock(m_mutex);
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
        work(*chunk);
    }
}

// ---------------------------------------------------------------------------

ContentDepths::ContentDepths(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages)
    : m_pdf(pdf), m_pages(pages)
{
}

QDepth ContentDepths::streamDepth(QPDFObjectHandle stream)
{
    if (!stream.isStream()) {
        return {};
    }
    const QPDFObjGen og = stream.getObjGen();
    auto it = m_depths.find(og);
    if (it != m_depths.end()) {
        return it->second;
    }
    // Content a viewer cannot decode draws nothing and changes no state. A
    // stream that stops decoding part-way only warns.
    QDepth depth{0, 0, ContentFlaw::Undecodable};
    try {
        GraphicsStateScanner scanner;
        ScanPipeline sink(scanner);
        bool filtered = false;
        const size_t warnings = m_pdf.numWarnings();
        if (stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true) && filtered &&
            m_pdf.numWarnings() == warnings) {
            depth = scanner.finish();
        }
    } catch (const std::exception&) {
        m_damaged = true;
    }
    m_depths.emplace(og, depth);
    return depth;
}

QDepth ContentDepths::contentDepth(QPDFObjectHandle contents)
{
    // Only streams are measured: a known number needs no loading.
    if (contents.isIndirect()) {
        auto it = m_depths.find(contents.getObjGen());
        if (it != m_depths.end()) {
            return it->second;
        }
    }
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

bool ContentDepths::collectUnloaded(QPDFObjectHandle contents, ObjGenSet& queued,
                                    std::vector<ScanJob>& jobs)
{
    if (!m_rawReader || !contents.isIndirect()) {
        return false;
    }
    const QPDFObjGen og = contents.getObjGen();
    if (m_depths.count(og) || queued.count(og)) {
        return m_unloaded.count(og) > 0;
    }
    std::optional<RawStream> raw = m_rawReader(og);
    if (!raw) {
        return false;
    }
    ScanJob job;
    job.og = og;
    try {
        if (!scannableOffThread(raw->dict, job.inflate)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    job.raw = std::move(raw->data);
    queued.insert(og);
    m_unloaded.insert(og);
    jobs.push_back(std::move(job));
    return true;
}

std::vector<ScanJob> ContentDepths::collectScanJobs(const std::vector<int>& pages, size_t from,
                                                    size_t to)
{
    std::vector<ScanJob> jobs;
    ObjGenSet queued;
    auto add = [&](QPDFObjectHandle stream) {
        if (!stream.isStream()) {
            return;
        }
        const QPDFObjGen og = stream.getObjGen();
        if (m_depths.count(og) || !queued.insert(og).second) {
            return;
        }
        ScanJob job;
        job.og = og;
        try {
            if (scannableOffThread(stream.getDict(), job.inflate)) {
                job.raw = stream.getRawStreamData();
            }
        } catch (const std::exception&) {
            job.raw.reset();
            m_damaged = true;
        }
        jobs.push_back(std::move(job));
    };
    for (size_t i = from; i < to; ++i) {
        const int index = pages[i];
        if (index < 0 || size_t(index) >= m_pages.size()) {
            continue;
        }
        try {
            QPDFObjectHandle page = m_pages[size_t(index)];
            QPDFObjectHandle contents = page.getKey("/Contents");
            if (collectUnloaded(contents, queued, jobs)) {
                continue;
            }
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
            m_damaged = true;
        }
    }
    return jobs;
}

void ContentDepths::settleScanJobs(std::vector<ScanJob>& jobs)
{
    for (ScanJob& job : jobs) {
        if (job.done) {
            m_depths.emplace(job.og, job.depth);
        } else {
            // Data that does not inflate cleanly: qpdf's filters decide.
            m_unloaded.erase(job.og);
            streamDepth(m_pdf.getObjectByObjGen(job.og));
        }
    }
    jobs.clear();
}

void ContentDepths::planScan(const std::vector<int>& pageIndices)
{
    m_scan.clear();
    m_chunksAhead.clear();
    m_plannedPages = pageIndices;
    m_collectedTo = 0;
    // A helper pays off only over some pages, and only with a second core.
    m_threadedScan = pageIndices.size() >= 64 && std::thread::hardware_concurrency() > 1;
    topUpScan();
}

void ContentDepths::awaitNextChunk()
{
    if (m_chunksAhead.empty()) {
        return;
    }
    std::shared_ptr<ScanChunk> chunk = m_chunksAhead.front();
    m_chunksAhead.pop_front();
    m_scan.wait(*chunk);
    settleScanJobs(chunk->jobs);
    topUpScan();
}

void ContentDepths::topUpScan()
{
    while (m_chunksAhead.size() < kChunksAhead && m_collectedTo < m_plannedPages.size()) {
        const size_t to = std::min(m_collectedTo + kChunk, m_plannedPages.size());
        auto chunk = std::make_shared<ScanChunk>();
        chunk->jobs = collectScanJobs(m_plannedPages, m_collectedTo, to);
        m_scan.push(chunk, m_threadedScan);
        m_chunksAhead.push_back(std::move(chunk));
        m_collectedTo = to;
    }
}

// ---------------------------------------------------------------------------

Result<std::vector<QDepth>> measurePageDepths(const QString& pdfPath,
                                              const std::atomic<bool>* abort,
                                              const std::atomic<bool>* stop)
{
    using Depths = Result<std::vector<QDepth>>;
    auto stopped = [&] { return (abort && abort->load()) || (stop && stop->load()); };
    if (stopped()) {
        return Depths::failure(QStringLiteral("stopped"));
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // Whatever needs repair is measured on the repaired working copy
        // instead, so a damaged file fails here at once.
        pdf.setAttemptRecovery(false);
        pdf.processInputSource(BlockFileSource::openRegularFile(pdfPath));
        const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        // A page tree qpdf had to mend (a page listed twice, say) may come
        // out of the working copy in another shape.
        if (pdf.anyWarnings()) {
            return Depths::failure(QStringLiteral("damaged page tree"));
        }
        std::vector<int> indices(pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            indices[i] = int(i);
        }
        ContentDepths content(pdf, pages);
        std::vector<QDepth> depths;
        depths.reserve(pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            if (stopped()) {
                return Depths::failure(QStringLiteral("stopped"));
            }
            // One page at a time on this thread: the other core runs qpdf.
            std::vector<ScanJob> jobs = content.collectScanJobs(indices, i, i + 1);
            for (ScanJob& job : jobs) {
                runScanJob(job);
            }
            content.settleScanJobs(jobs);
            QPDFObjectHandle page = pages[i];
            depths.push_back(content.contentDepth(page.getKey("/Contents")));
        }
        // Content qpdf could not even read may well be repaired in the
        // working copy. (Data that fails to decode is kept as it is there.)
        if (content.sawDamage()) {
            return Depths::failure(QStringLiteral("damaged content"));
        }
        return depths;
    } catch (const std::exception& e) {
        const auto* pdfError = dynamic_cast<const QPDFExc*>(&e);
        return Depths::failure(
            QString::fromStdString(pdfError ? pdfError->getMessageDetail() : e.what()));
    }
}

PageDepthsAhead::PageDepthsAhead(const QString& pdfPath, const std::atomic<bool>* stop)
{
    try {
        m_result = std::async(std::launch::async, [this, pdfPath, stop] {
            // qpdf, making the working copy meanwhile, is what the job waits
            // for: this thread yields to it when they share a core.
            ::setpriority(PRIO_PROCESS, id_t(::gettid()), kMeasureNiceness);
            auto depths = measurePageDepths(pdfPath, &m_abort, stop);
#ifdef __GLIBC__
            // The freed document stays in this thread's malloc arena, on top
            // of the peak the working copy is about to reach.
            malloc_trim(0);
#endif
            return depths;
        });
    } catch (const std::system_error&) {
        // Measured later on this thread it would only add to the critical
        // path: the document's own scan does the work instead.
    }
}

PageDepthsAhead::~PageDepthsAhead()
{
    cancel();
}

Result<std::vector<QDepth>> PageDepthsAhead::take()
{
    if (!m_result.valid()) {
        return Result<std::vector<QDepth>>::failure(QStringLiteral("not measured"));
    }
    return m_result.get();
}

void PageDepthsAhead::cancel()
{
    m_abort = true;
    if (m_result.valid()) {
        m_result.wait();
    }
}

} // namespace ikm::pdf
