// Any bytes as a cached text outline entry. The input is the entry without
// its checksum, which the target appends, so the fuzzer reaches the parser
// behind it. Whatever decodes must encode back to the very same bytes: a
// cache hit may never give what laying out would not have given.
#include "FuzzSupport.h"
#include "render/OutlineCache.h"

#include <QCryptographicHash>

using namespace ikm::render::outline_detail;
using ikm::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    // The key sits after the magic and the format version.
    constexpr qsizetype kKeyAt = 12;
    const QByteArray key = body.size() >= kKeyAt + 32 ? body.mid(kKeyAt, 32) : QByteArray(32, '\0');
    const QByteArray bytes = body + QCryptographicHash::hash(body, QCryptographicHash::Sha256);
    const std::optional<Entry> entry = decodeEntry(bytes, key);
    if (entry) {
        check(encodeEntry(key, *entry) == bytes);
    }
    return 0;
}
