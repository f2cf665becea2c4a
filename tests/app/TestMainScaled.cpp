/*
 * Runs the main window in German at twice the pixel scale and processes three source files. The
 * file function writes an empty output for each source but returns -1 for bad.pdf. After the run
 * it checks that no toolbar button is narrower than its size hint, then saves a screenshot. The
 * scale must be set in the environment before QApplication exists, which is why this file has its
 * own main() instead of QTEST_MAIN.
 */
#include "MainWindowHarness.h"

#include "config/JobContext.h"
#include "shell/BatchRun.h"

#include <QApplication>

using namespace ikm;
using ikm::test::MainWindowHarness;
using ikm::test::writeFile;

// The main window at 200 % scale, where cut-off texts and fixed sizes show.
class TestMainScaled : public QObject
{
    Q_OBJECT
private slots:
    void screenshotAtTwiceTheScale()
    {
        // This guards that the environment setting in main() actually took effect.
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        MainWindowHarness h(QStringLiteral("de"));
        // Stored beforehand, as the main window tests do, so the run starts without the watermark
        // question.
        config::storeLoadedEditTemplate(h.env.profileFolder);
        QStringList sources;
        for (const char* name : {"Jahresbericht 2024.pdf", "Vertragsentwurf.pdf", "bad.pdf"}) {
            sources.append(h.root.filePath(QStringLiteral("Dokumente/")) + QLatin1String(name));
            writeFile(sources.last());
        }
        h.window->addSourcePaths(sources);
        h.window->batchRun().setFileFunction(
            [out = h.outFolder](const QString& s, config::JobContext& ctx) {
                if (s.endsWith(QLatin1String("bad.pdf"))) {
                    // bad.pdf returns -1 and writes no output, so the finished run includes a
                    // failure.
                    return -1;
                }
                ctx.outputPath = out + QLatin1Char('/') + QFileInfo(s).fileName();
                QFile f(ctx.outputPath);
                f.open(QIODevice::WriteOnly);
                return 0;
            });
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        h.button("process_toolbar_btn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            !h.window->running() && h.button("process_toolbar_btn")->isEnabled(), 20000);
        // Nothing of the toolbar is squeezed below what it needs.
        for (const char* name :
             {"add_toolbar_btn", "remove_toolbar_btn", "preview_toolbar_btn", "process_toolbar_btn",
              "stop_toolbar_btn", "preference_toolbar_btn", "menubtn"}) {
            QAbstractButton* b = h.button(name);
            // The button's name is the failure message, so a failure shows which button was
            // squeezed.
            QVERIFY2(b->width() >= b->sizeHint().width(), name);
        }
        QDir().mkpath(QStringLiteral(IKM_SCREENSHOT_DIR));
        QVERIFY(h.window->grab().save(QStringLiteral(IKM_SCREENSHOT_DIR "/main-run-de-200.png")));
        // Sets the process-wide current language back to English for whatever runs after this
        // test.
        support::CLangs::m_curLangID = QStringLiteral("en");
    }
};

int main(int argc, char** argv)
{
    // This must come before QApplication, which reads the scale factor when it is constructed.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestMainScaled test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestMainScaled.moc"
