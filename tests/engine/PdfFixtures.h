#pragma once

#include "pdf/PdfCanvas.h"
#include "support/Result.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace ikm::test {

// One page of a fixture PDF made with libqpdf.
struct FixturePage
{
    QRectF mediaBox{0, 0, 595, 842}; // x, y, width, height in user units
    std::optional<QRectF> cropBox;
    int rotate = 0;
    double userUnit = 0; // 0: no /UserUnit entry
    QByteArray content;  // page content, written as one stream
};

struct FixtureOptions
{
    const char* version = "1.4";
    // Pages get no /Rotate and /MediaBox of their own: the page tree's root
    // holds those of the first page.
    bool inheritFromRoot = false;
    // All pages share one /Resources dictionary holding this XObject name
    // (a small form that paints nothing), as producers often do.
    QByteArray sharedXObjectName;
};

// Writes a PDF with `pages` to `path`; fails the current test on error.
void writeFixturePdf(const QString& path, const std::vector<FixturePage>& pages,
                     const FixtureOptions& options = {});

// Every page of `pdf` rasterised by pdftoppm at 72 dpi within the CropBox (one pixel per user
// unit), in page order. Empty on failure.
std::vector<QImage> rasterize(const QString& pdf);

// Output of `qpdf <args>`; exit code in *exitCode.
QString runQpdf(const QStringList& args, int* exitCode);

// True when every channel of `pixel` is within `tolerance` of `expected`.
bool near(QRgb pixel, QColor expected, int tolerance = 12);

// Bounding box of the pixels that are not white-ish (any channel < 230).
QRect inkBounds(const QImage& image);

// How many objects of `pdf` its cross-reference data places in object
// streams (opened with `password` if given); -1 when it cannot be opened.
int packedObjectCount(const QString& pdf, const QString& password = {});

// The first bytes of the file (e.g. "%PDF-1.4").
QByteArray fileHead(const QString& path, int size = 8);

// A Form XObject in the size of the first page holding a red box at `box`
// (displayed space): the simplest watermark a test can look for.
Result<pdf::PdfForm> redBoxForm(pdf::PdfDocument& doc, const QRectF& box);

} // namespace ikm::test
