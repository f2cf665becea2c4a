#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ikm::pdf {

// Wraps the zlib stream `zlib` (FlateDecode data): the result decodes to
// `before`, the old data, then `after`. The old compressed blocks stay as
// they are, but for one bit (the old last block no longer ends the data)
// and the last byte or so, where the new blocks start; nothing is
// compressed anew. `before` goes into a stored block ahead of them (up to
// 65535 bytes). nullopt when `zlib` does not decode cleanly to its end, or
// needs a preset dictionary: the caller then writes the data another way.
std::optional<std::string> wrapZlib(std::string_view zlib, std::string_view before,
                                    std::string_view after);

} // namespace ikm::pdf
