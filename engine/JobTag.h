#pragma once

#include <QString>

namespace ikm::engine {

// A tag unique within this machine's runs (process id and a counter), used
// in every temporary file name of one job.
QString newJobTag();

} // namespace ikm::engine
