#include "engine/PdfWatermark.h"

#include "config/LayerFiles.h"
#include "engine/ImageLayer.h"
#include "engine/OutputNaming.h"
#include "engine/SourceChecks.h"
#include "engine/SourcePreparation.h"
#include "pdf/ContentScan.h"
#include "pdf/PdfCanvas.h"
#include "pdf/Reasons.h"
#include "render/FontResolver.h"
#include "render/LayerGeometry.h"
#include "render/OutlineCache.h"
#include "support/Log.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace ikm::engine {

using pdf::PageDepthsAhead;
using pdf::PdfCanvas;
using pdf::PdfDocument;
using pdf::PdfForm;
using pdf::PdfImage;
using pdf::PdfShape;
using pdf::QDepth;
using pdf::reasonDamaged;
using pdf::reasonPageUnreadable;

namespace {

// Extrusion copies beyond this are indistinguishable and only bloat the file.
constexpr int kMaxExtrusionCopies = 10000;

QColor colorOf(int alpha, std::uint32_t colorRef)
{
    return render::layerColorClamped(colorRef, alpha);
}

QTransform at(QPointF p)
{
    return QTransform::fromTranslate(p.x(), p.y());
}

// What a layer needs that does not depend on the document: its outlines
// and its image. Made on any thread.
struct LayerSource
{
    config::LayerSettings settings;
    bool hasText = false;
    QSizeF box;        // measured w, h
    QPainterPath path; // outlines with the box's top-left at (0, 0)
    std::optional<Result<QImage>> image;
};

LayerSource layOutLayer(const config::LayerSettings& layer, double dpiY)
{
    LayerSource source;
    source.settings = layer;
    const int size = std::abs(pdfFontPointSize(layer.Font.lfHeight, dpiY));
    if (size > 0) {
        // The face's regular style; a repeated run reads it from the cache
        // without starting fontconfig.
        render::OutlineRequest request;
        request.faceName = layer.Font.faceName();
        request.pixelSize = size;
        request.text = layer.textContent;
        render::TextOutline outline = render::OutlineCache::standard().outline(request);
        source.hasText = true;
        source.box = outline.box;
        source.path = std::move(outline.path);
        source.path.setFillRule(Qt::WindingFill);
    }
    if (!layer.ImagePathName.isEmpty()) {
        source.image = DrawTmpTransparentImg(layer);
    }
    return source;
}

// What a layer needs on every page size, made once per layer and document.
struct PreparedLayer
{
    const config::LayerSettings* settings = nullptr;
    bool hasText = false;
    QSizeF box;        // measured w, h
    QPainterPath path; // outlines with the box's top-left at (0, 0)
    PdfShape fillShape;
    PdfShape strokeShape;
    PdfImage image;
};

Result<PreparedLayer> prepareLayer(PdfDocument& doc, const LayerSource& source)
{
    const config::LayerSettings& layer = source.settings;
    PreparedLayer prepared;
    prepared.settings = &layer;
    if (source.hasText) {
        prepared.hasText = true;
        prepared.box = source.box;
        prepared.path = source.path;
        const bool needFill = layer.B3DText || layer.BAddShadow || layer.BFillText ||
                              (layer.BCoverImage && layer.coverImgMethod == 1);
        const bool needStroke = layer.BDrawEdge || (layer.BCoverImage && layer.coverImgMethod == 0);
        if (needFill && !prepared.path.isEmpty()) {
            auto shape = doc.addShape(prepared.path, false);
            if (!shape) {
                return Result<PreparedLayer>::failure(shape.reason());
            }
            prepared.fillShape = shape.value();
        }
        if (needStroke && !prepared.path.isEmpty()) {
            auto shape = doc.addShape(prepared.path, true, layer.EdgeLineThickness);
            if (!shape) {
                return Result<PreparedLayer>::failure(shape.reason());
            }
            prepared.strokeShape = shape.value();
        }
    }
    if (source.image) {
        const Result<QImage>& image = *source.image;
        if (!image) {
            support::LogToFile(support::kLogError, "image layer skipped: %s",
                               qUtf8Printable(image.reason()));
        } else {
            auto pdfImage = doc.addImage(image.value());
            if (!pdfImage) {
                support::LogToFile(support::kLogError, "image layer skipped: %s",
                                   qUtf8Printable(pdfImage.reason()));
            } else {
                prepared.image = pdfImage.value();
            }
        }
    }
    return prepared;
}

void drawTextPart(PdfCanvas& canvas, const PreparedLayer& prepared, QSizeF page)
{
    const config::LayerSettings& L = *prepared.settings;
    const double w = prepared.box.width();
    const double h = prepared.box.height();
    const QPointF P =
        render::pageAnchor(L.Location, page, prepared.box) + QPointF(L.OffsetH, L.OffsetV);

    QTransform turn;
    turn.translate(P.x(), P.y());
    turn.rotate(-double(L.Rotation));
    turn.translate(-P.x(), -P.y());
    canvas.save();
    canvas.transform(turn);

    if (L.BDrawEdge) {
        canvas.setStroke(colorOf(L.EdgeAlpha, L.EdgeColor), L.EdgeLineThickness);
        canvas.placeShape(prepared.strokeShape, at(P));
    }
    const QPointF step = render::extrusionStep(L.TDTextPos);
    if (L.B3DText && !step.isNull()) {
        canvas.setFill(colorOf(255, L.TDTextColor));
        const int copies = std::min(L.TDTextOffset, kMaxExtrusionCopies);
        for (int k = 0; k < copies; ++k) {
            canvas.placeShape(prepared.fillShape, at(P + render::extrusionOffset(step, k)));
        }
    }
    if (L.BAddShadow) {
        canvas.setFill(QColor(0, 0, 0, std::clamp(L.ShadowAlpha, 0, 255)));
        canvas.placeShape(prepared.fillShape, at(P + QPointF(L.ShadowH, L.ShadowV)));
    }
    if (L.BFillText) {
        canvas.setFill(colorOf(L.Transparency, L.TextColor));
        canvas.placeShape(prepared.fillShape, at(P));
    }
    if (L.BGradientText && !prepared.path.isEmpty()) {
        const QPointF p1(std::trunc(P.x()), std::trunc(P.y()));
        const QPointF p2(std::trunc(P.x() + w), std::trunc(P.y() + h));
        canvas.fillPathAxial(prepared.path.translated(P), p1, colorOf(255, L.GradientBeginColor),
                             p2, colorOf(255, L.GradientEndColor), L.Transparency);
    }
    if (L.BCoverImage && (L.coverImgMethod == 0 || L.coverImgMethod == 1) &&
        !prepared.path.isEmpty()) {
        const render::TileGrid grid = render::limitTiles(render::tileGrid(page, prepared.box));
        PdfShape tile;
        if (L.coverImgMethod == 0) {
            canvas.setStroke(colorOf(L.Transparency, L.EdgeColor), L.EdgeLineThickness);
            tile = prepared.strokeShape;
        } else {
            canvas.setFill(colorOf(L.Transparency, L.TextColor));
            tile = prepared.fillShape;
        }
        for (qint64 i = 0; i < grid.rows; ++i) {
            for (qint64 j = 0; j < grid.cols; ++j) {
                QTransform t = at(grid.origin(i, j));
                t.rotate(-double(L.Rotation));
                canvas.placeShape(tile, t);
            }
        }
    }
    canvas.restore();
}

// Groups pages whose drawing is identical: the same displayed size.
using SizeKey = std::pair<long long, long long>;
SizeKey sizeKey(QSizeF s)
{
    return {std::llround(s.width() * 1000), std::llround(s.height() * 1000)};
}

QString canonicalOrAbsolute(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

std::vector<int> selectedPages(int outputFormat, int pageCount)
{
    int first = 0;
    int step = 1;
    switch (outputFormat) {
    case 1:
        step = 2;
        break;
    case 2:
        first = 1;
        step = 2;
        break;
    case 3:
        step = 32000;
        break;
    default:
        break;
    }
    std::vector<int> pages;
    for (int i = first; i < pageCount; i += step) {
        pages.push_back(i);
    }
    return pages;
}

int pdfFontPointSize(int lfHeight, double dpiY)
{
    if (!(dpiY > 0)) {
        dpiY = 96.0;
    }
    return int(std::trunc(0.5 - double(lfHeight) * 72.0 / dpiY));
}

namespace {

Result<void> drawLayers(PdfDocument& doc, const std::vector<LayerSource>& layers,
                        const config::JobContext& ctx,
                        const std::vector<QDepth>* knownDepths = nullptr)
{
    const std::vector<int> pages = selectedPages(ctx.prefs.OutputFormat, doc.pageCount());
    if (layers.empty() || pages.empty()) {
        return {};
    }
    // Pages of one size share a form; a size of one page alone (scans give
    // every page its own) is drawn straight into that page, which saves the
    // form and its placement.
    std::map<SizeKey, int> pagesOfSize;
    for (int page : pages) {
        ++pagesOfSize[sizeKey(doc.pageSize(page))];
    }
    std::map<SizeKey, int> groupOfSize;
    std::vector<PdfCanvas> canvases;
    std::vector<int> groupOfPage;
    groupOfPage.reserve(pages.size());
    for (int page : pages) {
        const QSizeF size = doc.pageSize(page);
        const SizeKey key = sizeKey(size);
        if (pagesOfSize[key] == 1) {
            groupOfPage.push_back(int(canvases.size()));
            canvases.push_back(doc.beginPageDrawing(page));
            continue;
        }
        auto [it, added] = groupOfSize.emplace(key, int(canvases.size()));
        if (added) {
            canvases.push_back(doc.beginForm(size));
        }
        groupOfPage.push_back(it->second);
    }

    for (const LayerSource& source : layers) {
        const config::LayerSettings& layer = source.settings;
        auto prepared = prepareLayer(doc, source);
        if (!prepared) {
            return Result<void>::failure(prepared.reason());
        }
        for (PdfCanvas& canvas : canvases) {
            if (prepared.value().hasText) {
                drawTextPart(canvas, prepared.value(), canvas.size());
            }
            if (!prepared.value().image.isNull()) {
                const PdfImage& image = prepared.value().image;
                drawLayerImage(
                    canvas, image,
                    placeLayerImage(layer, image.pixelSize, canvas.size(), ctx.imageScaleFactor));
            }
        }
    }

    std::vector<PdfForm> forms;
    for (PdfCanvas& canvas : canvases) {
        auto form = doc.finishForm(std::move(canvas));
        if (!form) {
            return Result<void>::failure(form.reason());
        }
        forms.push_back(form.value());
    }
    std::vector<PdfForm> formOfPage;
    formOfPage.reserve(pages.size());
    for (int group : groupOfPage) {
        formOfPage.push_back(forms[size_t(group)]);
    }
    return doc.overlayForms(pages, formOfPage, knownDepths);
}

// The template's layers as the renderer reads them, laid out. `layer` is the
// renderer's copy: a missing layer file leaves the previous layer's values
// in place, and it ends up holding the last layer's.
struct TemplateLayers
{
    std::vector<LayerSource> layers;
    config::LayerSettings layer;
};

TemplateLayers layOutTemplate(const QString& folder, const QString& name,
                              config::LayerSettings layer, double dpiY)
{
    TemplateLayers result;
    for (const QString& layerName : config::readTemplateLayerNames(folder, name)) {
        config::LoadLayerConf00(folder, layerName, layer);
        result.layers.push_back(layOutLayer(layer, dpiY));
    }
    result.layer = std::move(layer);
    return result;
}

} // namespace

Result<void> watermarkDocument(PdfDocument& doc, const std::vector<config::LayerSettings>& layers,
                               const config::JobContext& ctx)
{
    std::vector<LayerSource> sources;
    sources.reserve(layers.size());
    for (const config::LayerSettings& layer : layers) {
        sources.push_back(layOutLayer(layer, ctx.dpiY));
    }
    return drawLayers(doc, sources, ctx);
}

namespace {

// The template read and its text laid out (which loads the font database) on
// a helper thread, while the document is opened or qpdf writes the copy.
class LaidOutTemplate
{
public:
    explicit LaidOutTemplate(const config::JobContext& ctx)
    {
        auto layOut = [folder = ctx.templateFolder, name = ctx.templateName, layer = ctx.layer,
                       dpiY = ctx.dpiY] { return layOutTemplate(folder, name, layer, dpiY); };
        try {
            m_future = std::async(std::launch::async, layOut);
        } catch (const std::system_error&) {
            m_future = std::async(std::launch::deferred, layOut);
        }
    }

    // Waits for it the first time.
    const TemplateLayers& get()
    {
        if (!m_value) {
            m_value = m_future.get();
        }
        return *m_value;
    }

private:
    std::future<TemplateLayers> m_future;
    std::optional<TemplateLayers> m_value;
};

// Draws the template on `doc`, the renderer's copy of the last layer left in
// ctx.layer.
Result<void> drawTemplate(PdfDocument& doc, LaidOutTemplate& laidOut, config::JobContext& ctx,
                          const std::vector<QDepth>* knownDepths = nullptr)
{
    const TemplateLayers& layers = laidOut.get();
    ctx.layer = layers.layer;
    return drawLayers(doc, layers.layers, ctx, knownDepths);
}

// Opens a sound source itself and draws on it, so that its output is saved
// with no working copy: as a patch of the source, or written anew packed as
// it was when it keeps objects in object streams. Fails (with why, for the
// log) when the source is anything else, or libqpdf warns reading it, or
// drawing meets damage: the working copy, which qpdf repairs, takes it then.
Result<void> drawOnSource(PdfDocument& doc, const QString& source, LaidOutTemplate& laidOut,
                          config::JobContext& ctx)
{
    PdfDocument::OpenOptions options;
    options.onlyPatchable = true;
    options.orPacked = true;
    if (auto opened = doc.open(source, options); !opened) {
        return opened;
    }
    if (auto pages = checkWorkingCopyPages(doc.qpdf(), std::nullopt, false); !pages) {
        return pages;
    }
    if (auto drawn = drawTemplate(doc, laidOut, ctx); !drawn) {
        return drawn;
    }
    // Objects read while drawing (the pages' content) may be damaged too.
    if (doc.anyWarnings()) {
        return Result<void>::failure(QStringLiteral("libqpdf warned while reading the pages"));
    }
    return {};
}

// Saves the drawn document where the preferences say; 0, or 1 with the
// reason in ctx.reason.
int saveOutput(PdfDocument& doc, const QString& source, config::JobContext& ctx)
{
    auto location = GetOutputFolderAndName(source, ctx.prefs);
    if (!location) {
        ctx.reason = location.reason();
        return 1;
    }
    const QString outputPath = location.value().path();
    if (canonicalOrAbsolute(outputPath) == canonicalOrAbsolute(source)) {
        ctx.reason = QStringLiteral("output would overwrite the source");
        return 1;
    }
    ctx.outputPath = outputPath;
    if (ctx.beforeSave) {
        ctx.beforeSave();
    }
    if (auto saved = doc.save(outputPath); !saved) {
        ctx.reason = saved.reason();
        return 1;
    }
    doc.closeLater();
    return 0;
}

} // namespace

int DoPDFWatermark(const QString& source, config::JobContext& ctx)
{
    ctx.reason.clear();
    ctx.outputPath.clear();
    ctx.workingCopyPath.clear();
    ctx.workingCopyRepaired = false;
    auto dropWorkingCopy = [&] {
        if (!ctx.workingCopyPath.isEmpty()) {
            QFile::remove(ctx.workingCopyPath);
        }
    };
    auto fail = [&](int code, const QString& reason) {
        ctx.reason = reason;
        ctx.outputPath.clear();
        dropWorkingCopy();
        return code;
    };
    // The library's words go to the log; the user gets `reason`.
    auto failLogged = [&](int code, const QString& reason, const QString& detail) {
        support::LogToFile(support::kLogError, "%s", qUtf8Printable(detail));
        return fail(code, reason);
    };

    try {
        LaidOutTemplate laidOut(ctx);
        if (!ctx.forceWorkingCopy) {
            PdfDocument doc;
            const Result<void> drawn = drawOnSource(doc, source, laidOut, ctx);
            if (drawn) {
                support::LogToFile(support::kLogInfo, "watermarking the source in a single pass");
                const int saved = saveOutput(doc, source, ctx);
                return saved == 0 ? 0 : fail(saved, ctx.reason);
            }
            support::LogToFile(support::kLogInfo, "through a working copy: %s",
                               qUtf8Printable(drawn.reason()));
            doc.closeLater();
        }

        // Measuring the pages' content runs on the core qpdf leaves idle;
        // leaving this scope stops it.
        std::optional<PageDepthsAhead> measuring;
        if (ctx.measureAhead) {
            measuring.emplace(source, ctx.stopRequested);
        }
        if (DecryptPdfAndModifyPdfVersion(source, ctx) != 0) {
            return fail(-1, ctx.reason.isEmpty() ? QStringLiteral("working copy not made")
                                                 : ctx.reason);
        }
        const auto encryption = openEncryptedSource(source, ctx.password);
        if (!encryption) {
            return fail(-1, encryption.reason());
        }
        PdfDocument doc;
        PdfDocument::OpenOptions openOptions;
        openOptions.encryptionFrom = encryption.value();
        if (auto opened = doc.open(ctx.workingCopyPath, openOptions); !opened) {
            return failLogged(-1, reasonDamaged(), opened.reason());
        }
        // qpdf keeps the pages and their content in order: the source's
        // measure is the copy's, unless the copy came out different.
        const Result<std::vector<QDepth>> depths =
            measuring ? measuring->take()
                      : Result<std::vector<QDepth>>::failure(QStringLiteral("not measured"));
        const std::optional<size_t> sourcePages =
            depths ? std::optional<size_t>(depths.value().size()) : std::nullopt;
        if (auto pages = checkWorkingCopyPages(doc.qpdf(), sourcePages, ctx.workingCopyRepaired);
            !pages) {
            return fail(-1, pages.reason());
        }
        const std::vector<QDepth>* knownDepths =
            depths && depths.value().size() == size_t(doc.pageCount()) ? &depths.value() : nullptr;

        if (auto drawn = drawTemplate(doc, laidOut, ctx, knownDepths); !drawn) {
            return failLogged(1, reasonPageUnreadable(), drawn.reason());
        }
        if (const int saved = saveOutput(doc, source, ctx); saved != 0) {
            return fail(saved, ctx.reason);
        }
    } catch (const std::exception& e) {
        return failLogged(1, reasonDamaged(), QString::fromUtf8(e.what()));
    }
    dropWorkingCopy();
    return 0;
}

} // namespace ikm::engine
