#pragma once

#include "cli/Options.h"

#include <QTextStream>

namespace ikm::cli {

// --show-template, --set, --add-layer, --rename-layer and --remove-layer: the
// template editor's layer work on the same code (config/LayerKeys.h for the
// values, config/LayerOperations.h for the layer list). Exit 0 when done;
// 2 for usage errors and refused operations, with every file as it was;
// --show-template exits 1 when a listed layer's file cannot be read.
int runLayerCommand(const Options& options, QTextStream& out, QTextStream& err);

} // namespace ikm::cli
