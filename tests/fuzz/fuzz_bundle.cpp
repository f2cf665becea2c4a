// Arbitrary bytes as a template bundle file, imported into a profile that
// must stay as it was unless the import succeeds.
#include "FuzzBundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ikm::fuzz::BundleProfile& profile = ikm::fuzz::bundleProfile();
    profile.importAndCheck(
        ikm::fuzz::writeScratch(QStringLiteral("in.inkmark-template"), data, size));
    return 0;
}
