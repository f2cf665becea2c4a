// Wrapping Flate data with text before and after it, keeping its blocks.

#include "pdf/FlateAppend.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

using ikm::pdf::wrapZlib;

namespace {

std::string compressed(const std::string& data, int level)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

// Inflates `zlib` as a reader does: whole, checksum and all; "<error>" if not.
std::string inflated(const std::string& zlib)
{
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zlib.data()));
    s.avail_in = uInt(zlib.size());
    std::string out;
    char chunk[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(chunk);
        s.avail_out = sizeof(chunk);
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(chunk, sizeof(chunk) - s.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return whole ? out : std::string("<error>");
}

std::string text(size_t size, unsigned seed, bool random)
{
    std::mt19937 next(seed);
    std::string s;
    for (size_t i = 0; i < size; ++i) {
        s += random ? char(next()) : "BT /F1 9 Tf (lorem ipsum) Tj ET\n"[next() % 33];
    }
    return s;
}

struct WrapCase
{
    const char* name;
    std::string data;
    int level;
};

void PrintTo(const WrapCase& c, std::ostream* os)
{
    *os << c.name;
}

class WrapZlib : public ::testing::TestWithParam<WrapCase>
{
};

TEST_P(WrapZlib, DecodesToBeforeOldDataAfter)
{
    const WrapCase& c = GetParam();
    const std::string old = compressed(c.data, c.level);
    // Every bit position of the old end comes up across these lengths.
    for (const std::string& after :
         {std::string(), std::string("\nQ\n"), text(90, 7, false), text(3000, 8, true)}) {
        for (const std::string& before :
             {std::string(), std::string("q\n"), std::string("q q q\n")}) {
            const auto wrapped = wrapZlib(old, before, after);
            ASSERT_TRUE(wrapped.has_value());
            EXPECT_EQ(inflated(*wrapped), before + c.data + after);
            // The old blocks are kept: the result is the old data plus little.
            EXPECT_LE(wrapped->size(), old.size() + before.size() + after.size() + 16);
            // Wrapped data can be wrapped again.
            const auto twice = wrapZlib(*wrapped, "q\n", "Q\n");
            ASSERT_TRUE(twice.has_value());
            EXPECT_EQ(inflated(*twice), "q\n" + before + c.data + after + "Q\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WrapZlib,
    ::testing::Values(WrapCase{"empty", "", 6}, WrapCase{"stored", text(5000, 1, false), 0},
                      WrapCase{"fast", text(5000, 2, false), 1},
                      WrapCase{"default", text(5000, 3, false), 6},
                      WrapCase{"best", text(5000, 4, false), 9},
                      WrapCase{"randomBytes", text(3000, 5, true), 6},
                      WrapCase{"longerThanTheWindow", text(200000, 6, false), 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Data that a reader would not decode cleanly is left to the caller.
TEST(WrapZlibRefuses, DataThatDoesNotDecodeCleanly)
{
    const std::string good = compressed(text(2000, 9, false), 6);
    std::string badChecksum = good;
    badChecksum.back() = char(badChecksum.back() ^ 1);
    std::string badBlock = good;
    badBlock[good.size() / 2] = char(badBlock[good.size() / 2] ^ 0x55);
    // A preset dictionary, which no FlateDecode reader has.
    std::string withDictionary = good;
    withDictionary[1] = char(0x20 | (31 - ((uint8_t(good[0]) << 8 | 0x20) % 31)));
    for (const std::string& bad : {good.substr(0, good.size() - 3), good.substr(0, 1), badChecksum,
                                   badBlock, withDictionary, std::string("not flate at all")}) {
        EXPECT_FALSE(wrapZlib(bad, "q\n", "Q\n").has_value()) << bad.size() << " bytes";
    }
    EXPECT_FALSE(wrapZlib(good, std::string(70000, 'q'), "Q\n").has_value()) << "too long before";
}

} // namespace
