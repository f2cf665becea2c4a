// Arbitrary bytes as the tar file inside a template bundle: the target adds
// the gzip layer, so mutations reach the tar reader, the entry checks and
// the import itself instead of stopping at the gzip check sums.
#include "FuzzBundle.h"

#include <zlib.h>

#include <vector>

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size)
{
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    ikm::fuzz::check(
        deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&stream, uLong(size)) + 32);
    stream.next_in = const_cast<std::uint8_t*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    ikm::fuzz::check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ikm::fuzz::BundleProfile& profile = ikm::fuzz::bundleProfile();
    const std::vector<std::uint8_t> bundle = gzip(data, size);
    profile.importAndCheck(ikm::fuzz::writeScratch(QStringLiteral("in.inkmark-template"),
                                                   bundle.data(), bundle.size()));
    return 0;
}
