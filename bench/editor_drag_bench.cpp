// Times a drag of the template editor's rotation slider: 100 steps, each of
// which saves the layer file (handed to the editor's background writer) and
// redraws the live preview over a 1240 x 1754 page image (A4 at 150 dpi, as
// the rasteriser makes it). Prints the median and the 90th percentile per
// step for the demo layer and for a layer with every effect on, how long
// after the last step the file holds the last value, and what a synchronous
// save would add to every step.

#include "app/CEditTemplateUI.h"

#include "app/SamplePage.h"
#include "app/TemplatePreviewCanvas.h"
#include "config/LayerFiles.h"
#include "config/LayerOperations.h"
#include "config/TemplateCatalogue.h"
#include "render/DemoLayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace ikm;

namespace {

constexpr int kSteps = 100;

struct Stats
{
    double median = 0;
    double p90 = 0;
};

Stats stats(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.png"));
    if (!dir.isValid() || !test::writeSamplePageImage(page)) {
        std::fprintf(stderr, "cannot write the page image\n");
        return 1;
    }
    app::AppEnv env;
    env.profileFolder = dir.path();
    env.templateFolder = dir.filePath(QStringLiteral("templates"));
    env.imageScaleFactor = test::kSamplePageScaleFactor;
    config::CreateDefTemplatesConf(env.templateFolder);
    const QString layer = QStringLiteral("Demo 1_Layer 1");

    const struct
    {
        const char* name;
        config::LayerSettings layer;
        double goalMs;
    } cases[] = {
        {"Demo 1", demoLayer(), 16.0},
        {"every effect", everyEffectLayer(), 60.0},
    };
    int slow = 0;
    for (const auto& c : cases) {
        if (!config::SaveLayerConfig(env.templateFolder, layer, c.layer)) {
            std::fprintf(stderr, "cannot write the layer file\n");
            return 1;
        }
        app::CEditTemplateUI editor(nullptr, env, QStringLiteral("Demo 1"), page);
        editor.resize(1280, 720);
        editor.show();
        QElapsedTimer wait;
        wait.start();
        while (!editor.previewDrawn() && wait.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        auto* slider = editor.findChild<QSlider*>(QStringLiteral("text_rotation_slider"));
        const QSize canvas =
            editor.findChild<app::TemplatePreviewCanvas*>(QStringLiteral("pic_ctl"))
                ->picture()
                .size();
        std::vector<double> steps;
        std::vector<double> saves;
        for (int i = 0; i < kSteps; ++i) {
            const auto start = std::chrono::steady_clock::now();
            slider->setValue(-50 + i); // saves the layer file, then redraws
            steps.push_back(elapsedMs(start));
            QCoreApplication::processEvents();
        }
        // The file is written behind the drag: how long after the last step
        // it holds the last value.
        const auto flushStart = std::chrono::steady_clock::now();
        editor.flushSaves();
        const double behindMs = elapsedMs(flushStart);
        config::LayerSettings written = config::LayerSettings::editorStart();
        config::LoadLayerConf(env.templateFolder, layer, written);
        const bool current = written.Rotation == -50 + kSteps - 1;
        for (int i = 0; i < kSteps; ++i) {
            const auto start = std::chrono::steady_clock::now();
            (void)config::saveEditorLayer(env.templateFolder, layer, editor.layerSettings());
            saves.push_back(elapsedMs(start));
        }
        const Stats step = stats(steps);
        const Stats save = stats(saves);
        const bool ok = step.median < c.goalMs;
        slow += ok ? 0 : 1;
        slow += current ? 0 : 1;
        std::printf("%-13s preview %dx%d: step median %.2f ms, p90 %.2f ms (goal < %.0f ms) %s; "
                    "file %s %.2f ms after the last step; a synchronous save: median %.2f ms, "
                    "p90 %.2f ms\n",
                    c.name, canvas.width(), canvas.height(), step.median, step.p90, c.goalMs,
                    ok ? "ok" : "SLOW", current ? "current" : "NOT CURRENT", behindMs, save.median,
                    save.p90);
        editor.reject();
    }
    return slow == 0 ? 0 : 2;
}
