#pragma once

#include "config/Preferences.h"
#include "support/Result.h"

#include <QString>

namespace ikm::engine {

struct OutputLocation
{
    QString folder; // no trailing separator added
    QString name;   // base name without ".pdf"
    QString path() const { return folder + QLatin1Char('/') + name + QStringLiteral(".pdf"); }
};

// Folder and name of the output for `source` under `prefs` (unknown codes
// fall back to code 0; a file name without a dot is its own base name).
// Creates a missing output folder of code 1. Fails with "output would
// overwrite the source" when the output path is the source file itself.
Result<OutputLocation> GetOutputFolderAndName(const QString& source,
                                              const config::Preferences& prefs);

} // namespace ikm::engine
