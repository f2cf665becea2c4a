// Times one live-preview redraw of the template editor: a 1190 x 1684 page
// image fitted into a 400 x 600 picture area with one layer drawn on it.
// Prints the median of many redraws for the demo layer and for a layer with
// every text effect on.

#include "render/DemoLayer.h"

#include "config/LayerFiles.h"
#include "render/RasterWatermark.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace ikm;

namespace {

class NullTarget : public render::IPaintTarget
{
public:
    QRect pictureRect() const override { return {0, 0, 400, 600}; }
    void paintImage(const QImage& image, const QRect&) override { m_last = image.size(); }
    QSize m_last;
};

// A page with some content, so the image codec does real work.
QImage pageImage()
{
    QImage page(1190, 1684, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(22);
    p.setFont(font);
    for (int y = 120; y < 1560; y += 30) {
        p.drawText(100, y,
                   QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing "
                                  "elit, sed do eiusmod tempor incididunt ut labore."));
    }
    return page;
}

void writeTemplate(const QString& folder, const config::LayerSettings& layer)
{
    const QString name = QStringLiteral("Bench_Layer 1");
    config::LayerSettings editor = config::LayerSettings::editorStart();
    Result<> written = config::GenerateLayerConfXML(folder, name, editor);
    if (written) {
        editor = layer;
        written = config::SaveLayerConfig(folder, name, editor);
    }
    if (!written) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(written.reason()));
        std::exit(1);
    }
    QFile file(folder + QStringLiteral("/Bench.xml"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n"
                   "<layer>Bench_Layer 1</layer>\r\n</Layers>\r\n");
    }
}

// With two pages given, every redraw is of the other page, so the page image
// is decoded and shrunk each time (the editor's first redraw of a page).
double medianRedrawMs(config::JobContext& ctx, const QStringList& pages, int runs)
{
    NullTarget target;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const QString& page = pages.at(i % pages.size());
        const auto start = std::chrono::steady_clock::now();
        render::DoWatermark(ctx, render::kPaintToTarget, page, QString(), &target);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.png"));
    const QString other = dir.filePath(QStringLiteral("other.png"));
    if (!dir.isValid() || !pageImage().save(page) || !pageImage().save(other)) {
        std::fprintf(stderr, "cannot write the page image\n");
        return 1;
    }
    config::JobContext ctx;
    ctx.templateFolder = dir.path();
    ctx.templateName = QStringLiteral("Bench");
    ctx.imageScaleFactor = 2.0; // the page image is A4 at 144 dpi

    const struct
    {
        const char* name;
        config::LayerSettings layer;
        double goalMs;
    } cases[] = {
        {"demo layer", demoLayer(), 16.0},
        {"every effect", everyEffectLayer(), 60.0},
    };
    int failed = 0;
    for (const auto& c : cases) {
        writeTemplate(dir.path(), c.layer);
        medianRedrawMs(ctx, {page}, 3); // warm caches (fonts, codecs)
        const double ms = medianRedrawMs(ctx, {page}, runs);
        const bool ok = ms < c.goalMs;
        failed += ok ? 0 : 1;
        std::printf("%-14s median %.2f ms over %d redraws (goal < %.0f ms) %s\n", c.name, ms, runs,
                    c.goalMs, ok ? "ok" : "SLOW");
    }
    writeTemplate(dir.path(), demoLayer());
    std::printf("%-14s median %.2f ms over %d redraws, a new page each time\n", "demo layer",
                medianRedrawMs(ctx, {page, other}, runs), runs);
    return failed == 0 ? 0 : 2;
}
