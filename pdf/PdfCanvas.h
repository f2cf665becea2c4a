#pragma once

#include "pdf/ContentScan.h"
#include "support/Result.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPDF;

namespace ikm::pdf {

class PdfDocument;

// Opaque handles to objects written into a PdfDocument. They stay valid as
// long as the document lives and may be used on any canvas of it.
struct PdfImage
{
    int id = -1;
    QSizeF pixelSize;
    bool isNull() const { return id < 0; }
};

// A path written once (filled or stroked with the colour set on the canvas
// that places it) and placed any number of times.
struct PdfShape
{
    int id = -1;
    bool isNull() const { return id < 0; }
};

// A finished drawing in the displayed-page space, to be laid over pages.
struct PdfForm
{
    int id = -1;
    bool isNull() const { return id < 0; }
};

// Drawing surface in the displayed-page space of a PdfDocument: origin at
// the top-left corner, x right, y down, one unit = one point. Angles are in
// degrees and turn clockwise as seen for positive values (like QTransform).
// Colours carry their alpha; 255 is opaque.
class PdfCanvas
{
public:
    PdfCanvas(PdfCanvas&&) noexcept;
    PdfCanvas& operator=(PdfCanvas&&) noexcept;
    ~PdfCanvas();

    QSizeF size() const { return m_size; }

    void save();
    void restore();
    void translate(double dx, double dy);
    void rotate(double degrees);
    void transform(const QTransform& t);

    // Nonzero fill of `path`.
    void fillPath(const QPainterPath& path, const QColor& color);
    // Miter joins and butt caps, as a default pen.
    void strokePath(const QPainterPath& path, const QColor& color, double width);
    // Fills `path` with an axial gradient from c1 at p1 to c2 at p2 (extended
    // beyond both ends), painted with one constant alpha (0..255).
    void fillPathAxial(const QPainterPath& path, QPointF p1, const QColor& c1, QPointF p2,
                       const QColor& c2, int alpha);
    // Draws `image` so that it fills `target` in the current space.
    void drawImage(const PdfImage& image, const QRectF& target);

    // Colour and pen for the following placeShape calls.
    void setFill(const QColor& color);
    void setStroke(const QColor& color, double width);
    // Places `shape` with `t` mapping the shape's space into the current one.
    void placeShape(const PdfShape& shape, const QTransform& t);

private:
    friend class PdfDocument;
    struct Private;
    explicit PdfCanvas(PdfDocument& doc, QSizeF size);
    std::unique_ptr<Private> d;
    QSizeF m_size;
};

// A PDF opened for watermarking through libqpdf. Pages are addressed from 0.
// Methods that touch qpdf catch its exceptions and report reasons; none of
// them throws.
class PdfDocument
{
public:
    PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    ~PdfDocument();

    struct OpenOptions
    {
        // Outputs take this document's encryption (algorithm, permissions,
        // passwords) at the PDF version it needs; the file is then written
        // anew, never patched. Kept alive until the document closes.
        std::shared_ptr<QPDF> encryptionFrom;
        // Opens the file only when save() can write it as a patch of itself:
        // a source watermarked without a working copy. Any "%PDF-x.y" header
        // will do (the output says 1.4, as a working copy would); nothing is
        // repaired, and damage, any warning or what the patch writer does not
        // take (encryption, object streams, linearization, incremental
        // updates, objects not framed as the table says) fails the open.
        bool onlyPatchable = false;
        // With onlyPatchable, a file that is refused only for keeping its
        // objects in object streams (or for being linearized as well) opens
        // too: it is written anew through QPDFWriter, packed as it was, and
        // save() keeps the output only if the file still has the stamp it
        // had when opened. (Its first new object makes libqpdf read every
        // object, so damage anywhere shows while drawing.)
        bool orPacked = false;
    };
    Result<void> open(const QString& path, const OpenOptions& options);
    Result<void> open(const QString& path) { return open(path, OpenOptions()); }
    int pageCount() const;
    // Width and height of the page as displayed (after /Rotate, within
    // CropBox and MediaBox, /UserUnit applied), in points.
    QSizeF pageSize(int index) const;
    // Maps the displayed-page space of the page into its PDF user space.
    QTransform pageMatrix(int index) const;

    // A new, empty canvas whose drawing becomes a form of `size`.
    PdfCanvas beginForm(QSizeF size);
    // A new, empty canvas of the page's displayed size whose drawing goes
    // straight into that page's content, with no form of its own: for a
    // drawing no other page shares. Its PdfForm may be laid over that page
    // only.
    PdfCanvas beginPageDrawing(int pageIndex);
    Result<PdfForm> finishForm(PdfCanvas&& canvas);
    // Lays `form` over the page's content, in the page's displayed space.
    // The page's own content keeps its look even if it leaves the graphics
    // state unbalanced.
    Result<void> overlayForm(int pageIndex, const PdfForm& form);
    // Overlays `forms[i]` on `pageIndices[i]` for every i, as overlayForm
    // does, measuring the pages' content on up to two threads. Stops at the
    // first failure. `knownDepths`, when it holds one entry per page of the
    // document (by page index), is the balance of every page's content as
    // opened, and nothing is measured; otherwise it is ignored.
    Result<void> overlayForms(const std::vector<int>& pageIndices,
                              const std::vector<PdfForm>& forms,
                              const std::vector<QDepth>* knownDepths = nullptr);

    // An image XObject from `image`; its alpha becomes a soft mask.
    Result<PdfImage> addImage(const QImage& image);
    // A path that canvases place with placeShape; `stroke` selects stroking.
    Result<PdfShape> addShape(const QPainterPath& path, bool stroke, double strokeWidth = 0);

    struct SaveOptions
    {
        bool deterministicId = false; // byte-stable output for tests
    };
    // True when libqpdf warned about anything it read so far: a document
    // opened with onlyPatchable is then not the sound file it looked like.
    bool anyWarnings() const;

    // Writes a PDF 1.4 file (or the version its encryption needs) to `path`
    // through a temporary file in the same folder, renamed into place when
    // complete; on failure nothing is left. A file that keeps objects in
    // object streams is written with object streams at its own version
    // (or the one its encryption needs), its catalog's /Version and
    // /Extensions kept.
    Result<void> save(const QString& path, const SaveOptions& options);
    Result<void> save(const QString& path) { return save(path, SaveOptions()); }

    // True when save() will copy the file's unchanged objects byte for byte
    // (a plain file such as qpdf writes) rather than rewrite every object.
    bool patchesInPlace() const;

    // Closes the document, leaving the freeing of its objects to a helper
    // thread; the caller goes on at once.
    void closeLater();

    QPDF& qpdf();

private:
    bool directSourceUnchanged() const;
    friend class PdfCanvas;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ikm::pdf
