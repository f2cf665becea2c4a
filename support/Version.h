#pragma once

#include <QString>

namespace ikm::support {

// The program's version, from the CMake project version.
QString programVersion();

} // namespace ikm::support
