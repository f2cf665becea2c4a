#pragma once

#include "support/Result.h"

#include <QString>

namespace ikm::bundle {

// A template bundle is one file holding a template, its layer files and the
// images they use, for taking a template to another profile or machine. It
// is a gzip-compressed POSIX tar file (suffix ".inkmark-template") of
// regular files only:
//
//   manifest.xml        <InkmarkTemplateBundle><Format>1</Format>
//                       <Template>NAME</Template></InkmarkTemplateBundle>
//   template.xml        the template file: <Layers><layer>LAYER</layer>...
//   layers/LAYER.xml    one layer file per layer, as stored in the profile,
//                       with ImagePathName "images/FILE" or empty
//   images/FILE         each image a layer uses, once
//
// A bundle is untrusted input: importing refuses every entry that is not a
// regular file, has a name outside this layout, repeats a name (ignoring
// case), is larger than its limit, or passes the entry count or the total;
// and archives that are damaged or cut short, layer files that do not parse,
// and images no layer uses.

inline constexpr int kBundleFormat = 1;
inline constexpr auto kBundleSuffix = ".inkmark-template";

struct BundleLimits
{
    int maxEntries = 512;
    qint64 maxXmlBytes = qint64(1) << 20;    // manifest, template and layer files
    qint64 maxImageBytes = qint64(64) << 20; // each image
    qint64 maxTotalBytes = qint64(256) << 20;
};

// Where a bundle goes to or comes from.
struct ProfilePlaces
{
    QString profileFolder;  // staging folders and the image folder live here
    QString templateFolder; // "<profile>/templates"
    QString configIni;      // the remembered template selection
};

// "<profile>/template-images": one folder per imported template holds its
// images; the imported layer files name them by absolute path.
QString templateImageFolder(const QString& profileFolder);

// Writes the template `templateName` of the catalogue to `bundlePath`. The
// file is replaced only when the whole bundle is written. Refused when the
// template is not in the catalogue, a layer file is missing or damaged, an
// image a layer uses cannot be read, or the bundle would break a limit that
// importing enforces.
Result<> exportTemplate(const ProfilePlaces& places, const QString& templateName,
                        const QString& bundlePath, const BundleLimits& limits = BundleLimits());

struct ImportOptions
{
    // The catalogue name for the template; empty: the bundle's own name.
    // With it, layers named "<bundle's name>_REST" become "<asName>_REST"
    // and the others "<asName>_LAYER", so a free name frees every file name.
    QString asName;
    BundleLimits limits;
};

// Why an import failed, for a caller that can offer a way out.
enum class ImportFailure {
    None,
    NameTaken, // the template's or a layer's name is taken or unusable here
    Refused,   // anything else: a hostile or damaged bundle, a write failure
};

// Adds the template of the bundle at `bundlePath` to the catalogue. The
// bundle is extracted into a staging folder inside the profile and checked
// whole; only then are the images moved to their template image folder, the
// layer and template files into the template folder, and the catalogue
// entry added last. Names are checked as for a new template
// (checkNewTemplateName) and new layers (checkNewLayerName). A failed import
// leaves the profile as it was. Returns the stored template name; `failure`
// (optional) says what kind of failure it was.
Result<QString> importTemplate(const ProfilePlaces& places, const QString& bundlePath,
                               const ImportOptions& options = ImportOptions(),
                               ImportFailure* failure = nullptr);

} // namespace ikm::bundle
