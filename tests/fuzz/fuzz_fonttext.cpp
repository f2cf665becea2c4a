// Arbitrary text as a font value, and the encoder at every capacity.
#include "FuzzSupport.h"
#include "config/LayerFiles.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

using namespace ikm::config;
using ikm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const int maxCount = input.ConsumeIntegralInRange<int>(0, LogFont::kSize);
    const int capacity = input.ConsumeIntegralInRange<int>(0, 600);
    const std::string text = input.ConsumeRemainingBytesAsString();

    std::array<std::uint8_t, LogFont::kSize> bytes;
    // 0xA5 marks bytes never written: every byte from `stored` on must still hold it, so a decoder
    // that writes more than it reports is caught.
    bytes.fill(0xA5);
    const int stored = Mem_ReadFromString(bytes.data(), maxCount, text.c_str());
    check(stored >= 0 && stored <= maxCount);
    for (int i = stored; i < LogFont::kSize; ++i) {
        check(bytes[std::size_t(i)] == 0xA5);
    }

    // Exactly `capacity` bytes, so the sanitizer sees any write beyond them.
    auto buffer = std::make_unique<char[]>(std::size_t(std::max(capacity, 1)));
    const int length = Mem_ConvertToString(buffer.get(), capacity, bytes.data(), LogFont::kSize);
    // The returned length must leave room for a terminator, e.g. capacity 10 allows at most 9;
    // with capacity 0 only the sign of the length is checked and the buffer is not read.
    check(length >= 0 && (capacity == 0 || length < capacity));
    if (capacity > 0) {
        check(int(std::strlen(buffer.get())) == length);
        std::array<std::uint8_t, LogFont::kSize> back;
        back.fill(0);
        // Reading the encoded text back must give the same leading n bytes; with a small capacity
        // n may stop short of kSize.
        const int n = Mem_ReadFromString(back.data(), LogFont::kSize, buffer.get());
        check(std::memcmp(back.data(), bytes.data(), std::size_t(n)) == 0);
        if (capacity >= 4 * LogFont::kSize + 4) {
            check(n == LogFont::kSize);
        }
    }
    return 0;
}
