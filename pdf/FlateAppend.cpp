#include "pdf/FlateAppend.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ikm::pdf {

namespace {

// Where a block's header starts: its first bit (BFINAL) is bit `bit` of
// byte `byte`.
struct BitPlace
{
    size_t byte = 0;
    int bit = 0;
};

// What inflating the old stream with Z_BLOCK told about it.
struct OldStream
{
    std::string data;      // decoded
    BitPlace lastHeader;   // of its final block
    size_t endByte = 0;    // the byte holding the final block's last bit, + 1
    int unusedBits = 0;    // of that byte, after the final block
    bool complete = false; // decoded to the end, checksum right
};

OldStream inflateOld(std::string_view zlib)
{
    OldStream old;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) {
        return old;
    }
    const auto* in = reinterpret_cast<const Bytef*>(zlib.data());
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = uInt(zlib.size());
    std::vector<Bytef> chunk(64 * 1024);
    bool sawHeader = false;
    bool atEnd = false;
    for (;;) {
        s.next_out = chunk.data();
        s.avail_out = uInt(chunk.size());
        const int rc = inflate(&s, Z_BLOCK);
        old.data.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - s.avail_out);
        if (rc == Z_STREAM_END) {
            old.complete = sawHeader && atEnd;
            break;
        }
        if (rc != Z_OK || (s.avail_in == 0 && s.avail_out != 0)) {
            break; // damaged, or cut short
        }
        // At a block boundary: after the zlib header or after a block.
        if ((s.data_type & 128) != 0 && !atEnd) {
            const size_t used = size_t(s.next_in - in);
            const int unused = s.data_type & 7;
            if ((s.data_type & 64) != 0) {
                // The final block just ended.
                old.endByte = used;
                old.unusedBits = unused;
                atEnd = true;
            } else {
                // The next block's header starts at the first unused bit.
                old.lastHeader = unused != 0 ? BitPlace{used - 1, 8 - unused} : BitPlace{used, 0};
                sawHeader = true;
            }
        }
    }
    inflateEnd(&s);
    return old;
}

} // namespace

std::optional<std::string> wrapZlib(std::string_view zlib, std::string_view before,
                                    std::string_view more)
{
    constexpr size_t kHeader = 2; // without a preset dictionary, which fails inflating
    const OldStream old = inflateOld(zlib);
    if (!old.complete || old.endByte <= kHeader || old.lastHeader.byte < kHeader ||
        old.lastHeader.byte >= old.endByte || before.size() > 0xffff) {
        return std::nullopt;
    }
    // The old blocks, the final one no longer final, up to its last whole byte.
    std::string out(zlib.substr(0, old.endByte));
    out[old.lastHeader.byte] =
        char(uint8_t(out[old.lastHeader.byte]) & ~(1u << old.lastHeader.bit));
    const int usedBits = old.unusedBits == 0 ? 0 : 8 - old.unusedBits;
    int partial = 0;
    if (usedBits != 0) {
        partial = uint8_t(out.back()) & ((1 << usedBits) - 1);
        out.pop_back();
    }

    // New raw blocks start in the bits the old ones left over, and may refer
    // back into the old data.
    z_stream d{};
    if (deflateInit2(&d, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    const size_t window = std::min<size_t>(old.data.size(), 32768);
    bool ok = (usedBits == 0 || deflatePrime(&d, usedBits, partial) == Z_OK) &&
              (window == 0 ||
               deflateSetDictionary(
                   &d, reinterpret_cast<const Bytef*>(old.data.data() + old.data.size() - window),
                   uInt(window)) == Z_OK);
    std::string blocks(deflateBound(&d, uLong(more.size())) + 16, '\0');
    if (ok) {
        d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(more.data()));
        d.avail_in = uInt(more.size());
        d.next_out = reinterpret_cast<Bytef*>(blocks.data());
        d.avail_out = uInt(blocks.size());
        ok = deflate(&d, Z_FINISH) == Z_STREAM_END;
        blocks.resize(blocks.size() - d.avail_out);
    }
    deflateEnd(&d);
    if (!ok) {
        return std::nullopt;
    }
    out += blocks;

    if (!before.empty()) {
        // A stored block ends on a byte boundary: the old blocks follow it
        // unshifted, and they never refer back past their own start.
        std::string stored(1, '\0'); // not final, stored, padding
        const auto length = uint16_t(before.size());
        for (uint16_t v : {length, uint16_t(~length)}) {
            stored += char(v & 0xff);
            stored += char(v >> 8);
        }
        stored += before;
        out.insert(kHeader, stored);
    }

    uLong check = adler32(0L, Z_NULL, 0);
    check = adler32(check, reinterpret_cast<const Bytef*>(before.data()), uInt(before.size()));
    check = adler32(check, reinterpret_cast<const Bytef*>(old.data.data()), uInt(old.data.size()));
    check = adler32(check, reinterpret_cast<const Bytef*>(more.data()), uInt(more.size()));
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += char((check >> shift) & 0xff);
    }
    return out;
}

} // namespace ikm::pdf
