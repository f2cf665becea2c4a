// Times the text layout of the PDF path with and without the outline cache,
// for the demo layer's text: the first layout of a process (which starts
// fontconfig and Qt's font database), a layout once they run, a miss (layout,
// stamps and the entry written) and a hit (the entry read and its stamps
// checked). The first figure is what a hit saves a fresh inkmark-cli run.

#include "render/DemoLayer.h"

#include "render/OutlineCache.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace ikm;

namespace {

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return EXIT_FAILURE;
    }
    const config::LayerSettings layer = demoLayer();
    render::OutlineRequest request;
    request.faceName = layer.Font.faceName();
    request.pixelSize = 48;
    request.text = layer.textContent;
    constexpr int kRuns = 200;

    const double first = millisecondsOf([&] { render::layOutText(request); });
    std::vector<double> layouts;
    std::vector<double> misses;
    std::vector<double> hits;
    for (int i = 0; i < kRuns; ++i) {
        layouts.push_back(millisecondsOf([&] { render::layOutText(request); }));
        const render::OutlineCache cache(dir.filePath(QStringLiteral("run%1").arg(i)));
        misses.push_back(millisecondsOf([&] { cache.lookup(request); }));
        bool hit = false;
        hits.push_back(millisecondsOf([&] { hit = cache.lookup(request).hit; }));
        if (!hit) {
            std::fprintf(stderr, "outline_cache_bench: the second lookup was not a hit\n");
            return EXIT_FAILURE;
        }
    }
    std::printf("text \"%s\" at %.0f px, %d runs (medians)\n", qPrintable(request.text),
                request.pixelSize, kRuns);
    std::printf("first layout of the process (fontconfig and font database start): %.2f ms\n",
                first);
    std::printf("layout once the fonts run:                                        %.3f ms\n",
                median(layouts));
    std::printf("cache miss (layout, stamps, entry written):                       %.3f ms\n",
                median(misses));
    std::printf("cache hit (entry read, stamps checked):                           %.3f ms\n",
                median(hits));
    return EXIT_SUCCESS;
}
