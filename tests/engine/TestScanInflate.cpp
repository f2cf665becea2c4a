/*
 * Checks that runScanJob gives the same result whether it inflates a whole compressed buffer at
 * once or feeds it through zlib's streaming inflate. Each case copies bytes into a ScanJob, runs
 * it one way, and reduces it to done plus a QDepth of minimum depth, end depth and ContentFlaw.
 * Streams that are not one exact zlib stream must end with done false, printed as left to qpdf.
 * The data comes from zlib's own deflate over generated page text, then cut, extended or
 * bit-flipped.
 */
#include "pdf/ContentScan.h"

#include <qpdf/Buffer.hh>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace ikm::pdf;

namespace {

// zlib's deflate with the given level and window bits (-15: raw deflate,
// 31: gzip); `dictionary` sets a preset dictionary.
std::string deflateWith(const std::string& data, int level = 6, int windowBits = 15,
                        const std::string& dictionary = {})
{
    // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (!dictionary.empty()) {
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                             uInt(dictionary.size()));
    }
    // deflateBound sizes the output so a single Z_FINISH call can complete; the string is then
    // trimmed to the bytes written.
    std::string out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string withByte(std::string data, size_t at, unsigned char mask)
{
    // XOR flips the bits set in mask: 0x01 flips one bit, 0xff inverts the whole byte.
    data[at] = char(static_cast<unsigned char>(data[at]) ^ mask);
    return data;
}

// Text pages of `size` bytes or more: operators, strings with escapes,
// names, comments, a dictionary, an inline image with binary data.
std::string pageText(size_t size)
{
    std::string text;
    // Whole blocks are appended until size is reached, so the text can run up to one block past
    // it. Each block opens and closes one q and puts Q and q inside a string, a comment and inline
    // image data, where they must not change the depth.
    for (int k = 0; text.size() < size; ++k) {
        text += "q BT /F1 12 Tf 72 " + std::to_string(700 - k % 600) + " Td (Line \\(" +
                std::to_string(k) +
                "\\) \\\\ Q) Tj ET Q\n"
                "/P <</MCID " +
                std::to_string(k) +
                ">> BDC [(a) 120 (Q)] TJ EMC % Q q\n"
                "BI /W 4 /H 1 /BPC 8 /CS /G ID \x01Q\xffq EI\n";
    }
    return text;
}

ScanJob jobFor(const std::string& data, bool inflate)
{
    ScanJob job;
    job.raw = std::make_shared<Buffer>(data.size());
    // The copy is skipped for empty data, so no pointer from a zero-size buffer is written
    // through.
    if (!data.empty()) {
        std::memcpy(job.raw->getBuffer(), data.data(), data.size());
    }
    job.inflate = inflate;
    return job;
}

struct Measured
{
    bool done = false;
    QDepth depth;
    bool operator==(const Measured&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Measured& m)
{
    if (!m.done) {
        return os << "left to qpdf";
    }
    return os << "min " << m.depth.minDepth << " end " << m.depth.endDepth << " flaw "
              << contentFlawName(m.depth.flaw);
}

Measured measure(const std::string& data, bool inflate, InflateWay way)
{
    ScanJob job = jobFor(data, inflate);
    runScanJob(job, way);
    // A job left to qpdf is paired with a zeroed depth, so whatever depth it holds does not affect
    // the comparison.
    return {job.done, job.done ? job.depth : QDepth{}};
}

struct InflateCase
{
    const char* name;
    std::string data;
    bool inflate;
    bool done; // measured here, not left to qpdf
    QDepth depth;
};

std::vector<InflateCase> inflateCases()
{
    const std::string page = pageText(4000);
    const std::string flate = deflateWith(page);
    const std::string big = pageText(300000);
    const std::string bigFlate = deflateWith(big + "q (open", 9);
    // Inflates to far more than four times its size, and past any buffer.
    const std::string dense = deflateWith(std::string(size_t(17) << 20, ' ') + "q Q Q", 9);
    const std::string empty = deflateWith("");
    // Depths read as {min, end, flaw}. The page text is balanced, so an appended Q gives {-1, -1}
    // and an appended q gives {0, 1}; done is false for any buffer holding more, less or other
    // than exactly one zlib stream, including an empty one.
    return {
        {"plain", page + "Q", false, true, {-1, -1}},
        {"plainEmpty", "", false, true, {}},
        {"flate", flate, true, true, {}},
        {"flateStored", deflateWith(page + "q", 0), true, true, {0, 1}},
        {"flateFast", deflateWith(page + "Q q", 1), true, true, {-1, 0}},
        {"flateEmpty", empty, true, true, {}},
        {"flateLarge", deflateWith(big + "Q"), true, true, {-1, -1}},
        {"flateLargeOpenString", bigFlate, true, true, {0, 1, ContentFlaw::OpenString}},
        {"flateDense", dense, true, true, {-1, -1}},
        {"openString", deflateWith("q (a\\) Q"), true, true, {0, 1, ContentFlaw::OpenString}},
        {"openHex", deflateWith("<51"), true, true, {0, 0, ContentFlaw::OpenString}},
        {"openArray", deflateWith("[1 2"), true, true, {0, 0, ContentFlaw::OpenArray}},
        {"openDictionary", deflateWith("<</A 1"), true, true, {0, 0, ContentFlaw::OpenDictionary}},
        {"openImage", deflateWith("BI ID Q"), true, true, {0, 0, ContentFlaw::OpenImage}},
        {"leftOperands", deflateWith("Q 1 0 0"), true, true, {-1, -1, ContentFlaw::LeftOperands}},
        // Whatever does not decode exactly is left to qpdf, whichever way.
        {"cutShort", flate.substr(0, flate.size() / 2), true, false, {}},
        {"cutInChecksum", flate.substr(0, flate.size() - 1), true, false, {}},
        {"cutLargeAtEnd", bigFlate.substr(0, bigFlate.size() - 5), true, false, {}},
        {"headerOnly", flate.substr(0, 2), true, false, {}},
        {"nothing", "", true, false, {}},
        {"wrongChecksum", withByte(flate, flate.size() - 1, 0x01), true, false, {}},
        {"wrongLargeChecksum", withByte(dense, dense.size() - 2, 0x80), true, false, {}},
        {"damagedHeaderCheck", withByte(flate, 1, 0x01), true, false, {}},
        {"bytesAfterEnd", flate + "\n", true, false, {}},
        {"twoStreams", empty + empty, true, false, {}},
        {"presetDictionary", deflateWith(page, 6, 15, "q Q BT ET"), true, false, {}},
        {"rawDeflate", deflateWith(page, 6, -15), true, false, {}},
        {"gzip", deflateWith(page, 6, 31), true, false, {}},
        {"notCompressed", page, true, false, {}},
    };
}

// Whole-buffer inflation and zlib's streaming inflate measure every stream
// alike; neither takes data that does not decode exactly.
TEST(ScanInflate, WholeAndStreamingWaysMeasureAlike)
{
    for (const InflateCase& c : inflateCases()) {
        SCOPED_TRACE(c.name);
        const Measured expected{c.done, c.done ? c.depth : QDepth{}};
        // Twice each, so that a buffer kept from the stream before shows.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(measure(c.data, c.inflate, InflateWay::Whole), expected);
            EXPECT_EQ(measure(c.data, c.inflate, InflateWay::Streaming), expected);
        }
    }
}

// Damage anywhere in a compressed stream, flipping one bit or a whole byte:
// the two ways agree on every position.
TEST(ScanInflate, DamageAnywhereIsMeasuredAlike)
{
    const std::string page = pageText(3000);
    // Level 9 and level 0, which writes stored blocks, give two different layouts to damage.
    for (const std::string& flate : {deflateWith(page, 9), deflateWith(page, 0)}) {
        for (size_t at = 0; at < flate.size(); ++at) {
            for (unsigned char mask : {0x01, 0x10, 0xff}) {
                const std::string damaged = withByte(flate, at, mask);
                // The two ways are compared with each other, not with a fixed result, since a
                // damaged stream may or may not still decode.
                EXPECT_EQ(measure(damaged, true, InflateWay::Whole),
                          measure(damaged, true, InflateWay::Streaming))
                    << "byte " << at << " mask " << int(mask);
            }
        }
    }
}

} // namespace
