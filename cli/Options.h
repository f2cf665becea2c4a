#pragma once

#include "support/Result.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ikm::cli {

enum class Mode {
    Help,
    Version,
    ListTemplates,
    AddTemplate,
    RenameTemplate,
    RemoveTemplate,
    Watermark, // FILE...
    Preview,   // --preview SOURCE.pdf OUTPUT.png
    // Layer commands: TEMPLATE is `name`, LAYER (OLD) is `layer`.
    ShowTemplate, // --show-template TEMPLATE [--json]
    SetLayer,     // --set TEMPLATE LAYER KEY=VALUE...
    AddLayer,     // --add-layer TEMPLATE LAYER
    RenameLayer,  // --rename-layer TEMPLATE OLD NEW
    RemoveLayer,  // --remove-layer TEMPLATE LAYER
    // Template bundles.
    ExportTemplate, // --export-template NAME FILE
    ImportTemplate, // --import-template FILE [--as NAME]
};

// Everything the command line asked for. Options a mode does not use are
// refused by the parser, so a filled field always matters.
struct Options
{
    Mode mode = Mode::Help;
    QString profile;               // --profile; empty: INKMARK_PROFILE or the user's
    QString templateName;          // --template; empty: the remembered selection
    QString name;                  // --add/--remove-template NAME, --rename-template OLD
    QString newName;               // --rename-template ... NEW, --rename-layer ... NEW
    std::optional<int> pages;      // --pages as a page-range code: 0 all, 1 odd, 2 even, 3 first
    QString outputDir;             // --output-dir
    std::optional<QString> suffix; // --suffix (may be empty)
    int jobs = 0;                  // --jobs; 0: the default
    bool json = false;
    bool jsonLines = false; // --json-lines: one JSON object per file as it ends
    bool quiet = false;
    QString passwordFile; // --password-file: a file or "-" for standard input
    QStringList files;    // sources of a watermark run
    QString filesFrom;    // --files-from: more sources, one a line, from a file or "-"
    QString previewSource;
    QString previewOutput;
    // Layer commands.
    QString layer;           // --set/--add-layer/--remove-layer LAYER, --rename-layer OLD
    QStringList assignments; // --set ... KEY=VALUE...
    QString bundleFile;      // --export-template ... FILE, --import-template FILE
    QString importAs;        // --as: the imported template's name
};

inline constexpr int kMaxJobs = 256;

// Parses the arguments after the program name. A failure's reason is the
// usage error to print (exit code 2).
Result<Options> parseOptions(const QStringList& arguments);

// The synopsis printed by --help and after a usage error.
QString usageText();

} // namespace ikm::cli
