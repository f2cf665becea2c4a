#pragma once

#include "support/Result.h"

#include <QString>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Buffer;
class QPDF;

namespace ikm::pdf {

// Why content does not end cleanly: whatever follows it in the page's
// content would be swallowed or cut off by some viewer.
enum class ContentFlaw : unsigned char {
    None,
    Undecodable, // its data does not decode (completely)
    OpenString,  // a literal or hex string
    OpenArray,
    OpenDictionary,
    OpenImage,    // inline image data without its EI
    LeftOperands, // operands without their operator
};

const char* contentFlawName(ContentFlaw flaw);

// Balance of the graphics-state operators of a content stream: the lowest
// nesting depth reached (0 or negative) and the depth at its end; and
// whether the content ends cleanly.
struct QDepth
{
    int minDepth = 0;
    int endDepth = 0;
    ContentFlaw flaw = ContentFlaw::None;
    // Operands may continue into the next stream of a page's content; any
    // other flaw stays.
    QDepth then(const QDepth& next) const
    {
        return {std::min(minDepth, endDepth + next.minDepth), endDepth + next.endDepth,
                flaw != ContentFlaw::None && flaw != ContentFlaw::LeftOperands ? flaw : next.flaw};
    }
    bool sound() const { return flaw == ContentFlaw::None; }
    bool operator==(const QDepth&) const = default;
};

// Counts q and Q operators of content fed in pieces of any size, skipping
// strings, names, comments and inline image data, and tells whether the
// content ends cleanly (between tokens, nothing open, no operands left).
class GraphicsStateScanner
{
public:
    void feed(const char* data, size_t size);
    QDepth finish();

private:
    enum class State { Space, Token, Name, Comment, String, AngleOpen, Hex, InlineImage };
    void startToken(char c);
    void endToken();
    // An operator, number or keyword; true when it starts inline image data.
    bool bareToken(const char* token, size_t length);
    void endOperand() { m_operands = true; }
    ContentFlaw flawAtEnd() const;
    static bool isSpace(char c)
    {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
    }
    static bool isDelimiter(char c)
    {
        return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
               c == '}' || c == '/' || c == '%';
    }

    QDepth m_depth;
    State m_state = State::Space;
    char m_token[2] = {0, 0};
    size_t m_tokenLength = 0;
    int m_nesting = 0;
    bool m_escape = false;
    int m_imageMatch = 0;
    bool m_prevSpace = false;
    int m_arrays = 0;           // arrays open
    int m_dictionaryHalves = 0; // two per "<<" open, one off per '>'
    bool m_operands = false;    // operands since the last operator
};

// The balance of one whole content stream.
QDepth scanGraphicsStateDepth(const char* data, size_t size);

// One content stream measured away from qpdf, which is not thread-safe: its
// raw bytes are read on the document's thread, inflated and scanned on any.
struct ScanJob
{
    QPDFObjGen og;
    std::shared_ptr<Buffer> raw;
    bool inflate = false;
    bool done = false; // false: measure it through qpdf after all
    QDepth depth;
};

// How Flate data is inflated: whole, with zlib's streaming inflate deciding
// whatever that refuses; or streaming only. Both measure alike.
enum class InflateWay { Whole, Streaming };

// Measures `job` if its data is plain or plain Flate that decodes cleanly;
// otherwise leaves it undone.
void runScanJob(ScanJob& job, InflateWay way = InflateWay::Whole);

// The scan jobs of a run of consecutive pages.
struct ScanChunk
{
    std::vector<ScanJob> jobs;
    std::atomic<size_t> next{0};     // the next job to take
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
    ~BalanceScan();

    // Without a helper every job runs in wait().
    void push(std::shared_ptr<ScanChunk> chunk, bool threaded);
    void wait(ScanChunk& chunk);
    // Drops chunks nobody will wait for; a job under way finishes harmlessly.
    void clear();

private:
    void work(ScanChunk& chunk);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<ScanChunk>> m_queue;
    bool m_stopping = false;
    std::thread m_helper;
};

// A stream's dictionary and raw data read straight from the file's bytes,
// without qpdf loading the object.
struct RawStream
{
    QPDFObjectHandle dict;
    std::shared_ptr<Buffer> data;
};
// The stream numbered `og` when the file shows it plainly; nullopt to ask qpdf.
using RawStreamReader = std::function<std::optional<RawStream>(QPDFObjGen og)>;

// The balance of the content of pages of one QPDF, every content stream
// measured once however many pages share it. Used on the QPDF's thread only;
// `pdf` and `pages` must outlive it.
class ContentDepths
{
public:
    // Planned pages are measured this many at a time, so the raw data held
    // stays bounded whatever the page count.
    static constexpr size_t kChunk = 512;

    ContentDepths(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages);
    ContentDepths(const ContentDepths&) = delete;
    ContentDepths& operator=(const ContentDepths&) = delete;

    // Items of a contents array that are not streams are skipped; content a
    // viewer cannot decode counts as no change, and as ContentFlaw::Undecodable.
    QDepth contentDepth(QPDFObjectHandle contents);
    QDepth streamDepth(QPDFObjectHandle stream);

    // Scan jobs for the content streams of pages[from..to) (page indices)
    // not measured yet, and recording what they measured (the rest through
    // qpdf).
    std::vector<ScanJob> collectScanJobs(const std::vector<int>& pages, size_t from, size_t to);
    void settleScanJobs(std::vector<ScanJob>& jobs);

    // Starts measuring `pageIndices` ahead of use, a few chunks at a time, on
    // a helper thread when that pays off; an empty list stops it.
    void planScan(const std::vector<int>& pageIndices);
    // Waits for the next kChunk planned pages and queues more: call it once
    // before using each chunk's depths, in order.
    void awaitNextChunk();
    // Drops what was measured.
    void forget()
    {
        m_depths.clear();
        m_unloaded.clear();
    }

    // Reads a page's single content stream through `reader` before asking
    // qpdf, which then never loads it: on a large document the loaded
    // streams are a good part of qpdf's memory.
    void setRawReader(RawStreamReader reader) { m_rawReader = std::move(reader); }
    // True when `og` was measured from the file's bytes: a stream qpdf has
    // not loaded.
    bool measuredUnloaded(QPDFObjGen og) const { return m_unloaded.count(og) > 0; }

    // True once damage (anything qpdf threw while reading the content) was
    // taken for no change.
    bool sawDamage() const { return m_damaged; }

private:
    static constexpr size_t kChunksAhead = 2;
    void topUpScan();

    struct ObjGenHash
    {
        size_t operator()(QPDFObjGen og) const noexcept
        {
            return std::hash<unsigned long long>()(
                (static_cast<unsigned long long>(unsigned(og.getObj())) << 32) |
                unsigned(og.getGen()));
        }
    };
    using ObjGenSet = std::unordered_set<QPDFObjGen, ObjGenHash>;

    bool collectUnloaded(QPDFObjectHandle contents, ObjGenSet& queued, std::vector<ScanJob>& jobs);

    QPDF& m_pdf;
    const std::vector<QPDFObjectHandle>& m_pages;
    std::unordered_map<QPDFObjGen, QDepth, ObjGenHash> m_depths;
    RawStreamReader m_rawReader;
    ObjGenSet m_unloaded;
    bool m_damaged = false;
    std::vector<int> m_plannedPages;
    size_t m_collectedTo = 0;
    bool m_threadedScan = false;
    std::deque<std::shared_ptr<ScanChunk>> m_chunksAhead;
    // Last, so the helper stops before anything it could touch goes.
    BalanceScan m_scan;
};

// The balance of every page of the PDF file at `pdfPath`, in page order, by
// the rules of ContentDepths::contentDepth. The file is read by a QPDF of its
// own that repairs nothing, so damage fails at once; an encrypted file opens
// only with the empty user password. Fails with "stopped" as soon as
// `*abort` or `*stop` (either may be null) is seen set between pages. Runs on
// any thread and holds no qpdf object after it returns.
Result<std::vector<QDepth>> measurePageDepths(const QString& pdfPath,
                                              const std::atomic<bool>* abort,
                                              const std::atomic<bool>* stop = nullptr);

// measurePageDepths of one file on a thread of its own, started by the
// constructor. Destroying it stops the measurement and waits for the thread,
// so none outlives its owner.
class PageDepthsAhead
{
public:
    // `stop` (may be null) must outlive this.
    PageDepthsAhead(const QString& pdfPath, const std::atomic<bool>* stop);
    PageDepthsAhead(const PageDepthsAhead&) = delete;
    PageDepthsAhead& operator=(const PageDepthsAhead&) = delete;
    ~PageDepthsAhead();

    // Waits for the result; call it once. Fails when the measurement failed,
    // was stopped or could not start.
    Result<std::vector<QDepth>> take();
    // Stops the measurement and waits for its thread.
    void cancel();

private:
    std::atomic<bool> m_abort{false};
    std::future<Result<std::vector<QDepth>>> m_result;
};

} // namespace ikm::pdf
