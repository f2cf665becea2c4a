/*
 * Tests the output preview window and its canvas. fitPreviewRect's geometry is checked on its own.
 * A window is then built from an AppEnv, a list of sources, a starting selection, a template index
 * and a template name. It starts loading the selected source at once and reports each end through
 * previewFinished with the source index and a success flag. Rasterising uses pdftoppm, or a shell
 * script placed in a per-test program folder so its timing and calls can be controlled and logged.
 * initTestCase builds the shared folders, environment, default template catalogue and four
 * generated PDFs whose page colours let tests check pixels. cleanupTestCase waits for threads of
 * windows that are already closed.
 */
#include "app/COutputPreviewUI.h"

#include "app/Ids.h"
#include "app/PreviewCanvas.h"
#include "config/TemplateCatalogue.h"
#include "engine/Previews.h"
#include "support/Langs.h"
#include "support/LateRelease.h"
#include "support/Paths.h"

#include "SupportShots.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ikm;
using namespace ikm::app;

namespace {

// Template name given to every window; together with the index it decides whether cached previews
// are kept.
const QString kTemplate = QStringLiteral("Demo 1");

// An A4 PDF whose page is filled with `colour`, with a few lines of text.
void makePdf(const QString& path, const QColor& colour)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 units per inch one unit is one point, so width() and height() are the page size in
    // points and the fill covers the whole page; pixel (5, 5) of any rasterised page shows the
    // fill colour.
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, writer.width(), writer.height()), colour);
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(QPoint(60, 90), QStringLiteral("Quarterly report"));
    font.setPixelSize(11);
    painter.setFont(font);
    for (int line = 0; line < 30; ++line) {
        painter.drawText(
            QPoint(60, 130 + line * 18),
            QStringLiteral("Line %1 of the report, with some words to read.").arg(line + 1));
    }
}

void writeFile(const QString& path, const QByteArray& data)
{
    // Parent folders are made first, so paths such as "gny2/..." under a new program folder can be
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each channel may differ by up to 16 to absorb rounding from rasterising, colour conversion and
// scaling.
bool near(QRgb pixel, const QColor& expected, int tolerance = 16)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance &&
           qAbs(qGreen(pixel) - expected.green()) <= tolerance &&
           qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

} // namespace

class TestPreviewWindow : public QObject
{
    Q_OBJECT

private:
    // Holds the generated PDFs, page images, rasteriser scripts and their logs.
    QTemporaryDir m_dir;
    // Becomes XDG_RUNTIME_DIR, under which the preview folder lies.
    QTemporaryDir m_runtime;
    // Base environment that every window uses unchanged or that envWithRasteriser copies.
    AppEnv m_env;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // These files are never created, so every preview made from them fails; the index in each name
    // lets navigationStates predict the accessible description.
    QList<PreviewSource> missingSources(int count) const
    {
        QList<PreviewSource> sources;
        for (int i = 0; i < count; ++i) {
            sources.append({path(QStringLiteral("missing-%1.pdf").arg(i)), QString()});
        }
        return sources;
    }

    // A program folder whose rasteriser runs `body` (a shell script); "$LOG"
    // is a file beside it.
    AppEnv envWithRasteriser(const QString& name, const QByteArray& body) const
    {
        // Only the program folder changes, so each script gets its own folder and its own
        // "<name>.log" beside it.
        AppEnv env = m_env;
        env.programFolder = path(name);
        const QString script = env.programFolder + QStringLiteral("/gnu2/pdf2prev2");
        writeFile(script, "#!/bin/sh\nLOG='" + path(name + QStringLiteral(".log")).toUtf8() +
                              "'\n" + body + "\n");
        // The owner needs execute permission for the script to be run.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return env;
    }

    static QPushButton* button(const COutputPreviewUI& w, const char* name)
    {
        return w.findChild<QPushButton*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_runtime.isValid());
        // Preview images go to a private folder of this test run.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_env.profileFolder = path(QStringLiteral("profile"));
        m_env.templateFolder = support::templateFolderOf(m_env.profileFolder);
        m_env.programFolder = path(QStringLiteral("program")); // no rasteriser: pdftoppm
        m_env.imageScaleFactor = 150.0 / 72.0;                 // pdftoppm's pixels per point
        QDir().mkpath(m_env.programFolder);
        // Writes the default template catalogue into the profile's template folder.
        config::CreateDefTemplatesConf(m_env.templateFolder);
        test::useLanguage(QStringLiteral("en"));
        makePdf(path(QStringLiteral("red.pdf")), QColor(230, 40, 40));
        makePdf(path(QStringLiteral("green.pdf")), QColor(40, 200, 60));
        makePdf(path(QStringLiteral("blue.pdf")), QColor(40, 60, 220));
        makePdf(path(QStringLiteral("Quarterly report.pdf")), Qt::white);
    }

    void cleanupTestCase()
    {
        // Preview threads of closed windows end before the statics go.
        support::waitForLateReleases();
    }

    // The image is shrunk to fit the box keeping its aspect ratio, never enlarged past one image
    // pixel per device pixel, and centred. For 400x600 in 500x500 the factor is 500/600, giving
    // 333x500 at x = (500 - 333) / 2 = 83. At scale 2.0, 300x200 takes 150x100 logical pixels,
    // centred at (175, 200). A 10000x2 sliver keeps a height of 1 at y = 249. An empty box or
    // image gives a null rect.
    void fitPreviewRect_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("wide image shrinks to the width")
            << QSize(2000, 1000) << QSize(500, 500) << 1.0 << QRect(0, 125, 500, 250);
        QTest::newRow("small image keeps its size")
            << QSize(300, 200) << QSize(500, 500) << 1.0 << QRect(100, 150, 300, 200);
        QTest::newRow("tall image shrinks to the height")
            << QSize(1000, 2000) << QSize(500, 500) << 1.0 << QRect(125, 0, 250, 500);
        QTest::newRow("exact fit")
            << QSize(500, 500) << QSize(500, 500) << 1.0 << QRect(0, 0, 500, 500);
        QTest::newRow("one side overflows")
            << QSize(400, 600) << QSize(500, 500) << 1.0 << QRect(83, 0, 333, 500);
        QTest::newRow("A4 at 150 dpi")
            << QSize(1240, 1754) << QSize(480, 600) << 1.0 << QRect(28, 0, 424, 600);
        QTest::newRow("200 % wide image")
            << QSize(2000, 1000) << QSize(500, 500) << 2.0 << QRect(0, 125, 500, 250);
        QTest::newRow("200 % small image, one pixel per device pixel")
            << QSize(300, 200) << QSize(500, 500) << 2.0 << QRect(175, 200, 150, 100);
        QTest::newRow("sliver stays visible")
            << QSize(10000, 2) << QSize(500, 500) << 1.0 << QRect(0, 249, 500, 1);
        QTest::newRow("no box") << QSize(300, 200) << QSize(0, 500) << 1.0 << QRect();
        QTest::newRow("no image") << QSize() << QSize(500, 500) << 1.0 << QRect();
    }

    void fitPreviewRect()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, box);
        QFETCH(double, scale);
        QFETCH(QRect, expected);
        QCOMPARE(app::fitPreviewRect(image, box, scale), expected);
    }

    // A selection outside 0..count-1 starts at 0. Previous is enabled only above the first source
    // and next only below the last. With no sources, both stay disabled.
    void navigationStates_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("one source") << 1 << 0 << 0 << false << false;
        QTest::newRow("three, first") << 3 << 0 << 0 << false << true;
        QTest::newRow("three, middle") << 3 << 1 << 1 << true << true;
        QTest::newRow("three, last") << 3 << 2 << 2 << true << false;
        QTest::newRow("no selection starts at the first") << 3 << -1 << 0 << false << true;
        QTest::newRow("selection past the end starts at the first") << 3 << 3 << 0 << false << true;
        QTest::newRow("no source") << 0 << 0 << 0 << false << false;
    }

    void navigationStates()
    {
        QFETCH(int, count);
        QFETCH(int, selected);
        QFETCH(int, index);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        // The fifth argument is the template index; it is what lastTemplateIndex later returns.
        COutputPreviewUI w(nullptr, m_env, missingSources(count), selected, 1, kTemplate);
        QCOMPARE(w.currentIndex(), index);
        QCOMPARE(button(w, "previous_btn")->isEnabled(), previous);
        QCOMPARE(button(w, "next_btn")->isEnabled(), next);
        // Every control is there and can be named by a screen reader.
        QVERIFY(w.findChild<PreviewCanvas*>(QStringLiteral("pic_ctl")));
        QVERIFY(!w.canvas()->accessibleName().isEmpty());
        for (const char* name : {"previous_btn", "next_btn", "close_btn"}) {
            // Mnemonic markers are removed so that a label made only of '&' does not count as
            // text.
            QVERIFY2(!button(w, name)->text().remove(u'&').isEmpty(), name);
        }
        if (count > 0) {
            // Loading begins in the constructor, before the window is shown, and the description
            // reads "file name: message".
            QCOMPARE(w.canvas()->message(), IDS("Loading..."));
            QVERIFY(w.isLoading());
            QCOMPARE(w.canvas()->accessibleDescription(),
                     QStringLiteral("missing-%1.pdf: ").arg(index) + IDS("Loading..."));
        }
    }

    void previousTwiceFromTheLastReachesTheFirst()
    {
        COutputPreviewUI w(nullptr, m_env, missingSources(3), 2, 1, kTemplate);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(button(w, "previous_btn"), Qt::LeftButton);
        QCOMPARE(w.currentIndex(), 1);
        QVERIFY(button(w, "previous_btn")->isEnabled() && button(w, "next_btn")->isEnabled());
        QTest::mouseClick(button(w, "previous_btn"), Qt::LeftButton);
        QCOMPARE(w.currentIndex(), 0);
        QVERIFY(!button(w, "previous_btn")->isEnabled());
        QVERIFY(button(w, "next_btn")->isEnabled());
        QCOMPARE(w.canvas()->message(), IDS("Loading..."));
        w.showPrevious(); // already at the first: stays there
        QCOMPARE(w.currentIndex(), 0);
    }

    void keyboardMovesAndEscapeCloses()
    {
        COutputPreviewUI w(nullptr, m_env, missingSources(3), 0, 1, kTemplate);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_Right);
        QCOMPARE(w.currentIndex(), 1);
        QTest::keyClick(&w, Qt::Key_PageDown);
        QCOMPARE(w.currentIndex(), 2);
        QTest::keyClick(&w, Qt::Key_Right); // past the last: stays
        QCOMPARE(w.currentIndex(), 2);
        QTest::keyClick(&w, Qt::Key_PageUp);
        QCOMPARE(w.currentIndex(), 1);
        QTest::keyClick(&w, Qt::Key_Left);
        QCOMPARE(w.currentIndex(), 0);
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        // Escape rejects the dialog rather than accepting it.
        QCOMPARE(w.result(), int(QDialog::Rejected));
    }

    void closeButtonCloses()
    {
        COutputPreviewUI w(nullptr, m_env, missingSources(1), 0, 1, kTemplate);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(button(w, "close_btn"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }

    void realPreviewIsShownFitted()
    {
        // With a page image path the window also keeps the rasterised page there, in addition to
        // the preview image in the preview folder.
        const QString pageImage = path(QStringLiteral("orig/real.png"));
        COutputPreviewUI w(nullptr, m_env, {{path(QStringLiteral("green.pdf")), pageImage}}, 0, 1,
                           kTemplate);
        QSignalSpy finished(&w, &COutputPreviewUI::previewFinished);
        w.resize(500, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Rasterising a page can be slow on a loaded machine, hence the 60 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isLoading(), 60000);

        QCOMPARE(finished.count(), 1);
        // previewFinished carries the source index first and the success flag second.
        QCOMPARE(finished[0][1].toBool(), true);
        const QImage& image = w.canvas()->image();
        // An A4 page is 595 points wide, and 595 * 150 / 72 rounds to 1240 pixels.
        QCOMPARE(image.width(), 1240); // pdftoppm's 150 dpi
        QVERIFY(w.canvas()->message().isEmpty());
        QVERIFY(near(image.pixel(5, 5), QColor(40, 200, 60)));
        QVERIFY(QFile::exists(pageImage));
        QVERIFY(QFile::exists(engine::previewImagePath(support::previewTempFolder(), pageImage)));
        // Fitted and centred in the picture area, also after a resize.
        auto fitted = [&w, &image] {
            const QRect box = w.canvas()->contentsRect();
            return app::fitPreviewRect(image.size(), box.size(), w.devicePixelRatioF())
                .translated(box.topLeft());
        };
        for (const QSize size : {QSize(500, 700), QSize(900, 500)}) {
            w.resize(size);
            QTRY_COMPARE(w.canvas()->imageRect(), fitted());
            QVERIFY(w.canvas()->contentsRect().contains(w.canvas()->imageRect()));
            QVERIFY(w.canvas()->imageRect().width() < 900 &&
                    w.canvas()->imageRect().height() < 700);
            const QPoint corner = w.canvas()->imageRect().topLeft() + QPoint(3, 3);
            // Grabbing the canvas and finding green 3 pixels inside the rect proves the image is
            // actually drawn where imageRect says.
            QTRY_VERIFY(near(w.canvas()->grab().toImage().pixel(corner), QColor(40, 200, 60)));
        }
    }

    void failedPreviewSaysSo_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("missing file") << path(QStringLiteral("gone.pdf"));
        QTest::newRow("not a PDF") << path(QStringLiteral("garbage.pdf"));
    }

    void failedPreviewSaysSo()
    {
        QFETCH(QString, source);
        // Written for both rows; only the "not a PDF" row opens it.
        writeFile(path(QStringLiteral("garbage.pdf")), "this is no PDF");
        COutputPreviewUI w(nullptr, m_env, {{source, QString()}}, 0, 1, kTemplate);
        QSignalSpy finished(&w, &COutputPreviewUI::previewFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isLoading(), 60000);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][1].toBool(), false);
        QCOMPARE(w.canvas()->message(), IDS("The preview could not be made."));
        QVERIFY(
            w.canvas()->accessibleDescription().endsWith(IDS("The preview could not be made.")));
        // A failed preview leaves no image behind, so nothing from an earlier source stays shown.
        QVERIFY(w.canvas()->image().isNull());
    }

    void anotherTemplateClearsTheCache()
    {
        // A file inside the preview folder stands for a cached preview of an earlier window.
        const QString marker = support::previewTempFolder() + QStringLiteral("/-1/old.png");
        // Each window is destroyed when the lambda returns, after its preview has failed on the
        // missing source.
        auto openAndWait = [this](int index, const QString& name) {
            auto w = std::make_unique<COutputPreviewUI>(nullptr, m_env, missingSources(1), 0, index,
                                                        name);
            QTRY_VERIFY_WITH_TIMEOUT(!w->isLoading(), 60000);
        };

        writeFile(marker, "an earlier preview");
        // Index 7 differs from the one last recorded, so opening clears the cache and records 7.
        openAndWait(7, kTemplate);
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(COutputPreviewUI::lastTemplateIndex(), 7);

        writeFile(marker, "an earlier preview");
        openAndWait(7, kTemplate); // same template: the cache stays
        QVERIFY(QFile::exists(marker));

        // The index alone is not enough: after a removal another template
        // takes the index.
        openAndWait(7, QStringLiteral("Another"));
        QVERIFY(!QFile::exists(marker));

        writeFile(marker, "an earlier preview");
        // A new index with the same name also clears the cache.
        openAndWait(8, QStringLiteral("Another"));
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(COutputPreviewUI::lastTemplateIndex(), 8);
    }

    void rapidMovesShowOnlyTheNewest()
    {
        // Each page takes a second to rasterise.
        const AppEnv env = envWithRasteriser(
            QStringLiteral("slow"), "echo \"$3\" >> \"$LOG\"\nsleep 1\nexec pdftoppm \"$@\"");
        const QList<PreviewSource> sources{{path(QStringLiteral("red.pdf")), QString()},
                                           {path(QStringLiteral("green.pdf")), QString()},
                                           {path(QStringLiteral("blue.pdf")), QString()}};
        COutputPreviewUI w(nullptr, env, sources, 0, 2, kTemplate);
        QSignalSpy finished(&w, &COutputPreviewUI::previewFinished);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Two quick clicks reach the last source while the first one is still being rasterised;
        // only the result for index 2 may be delivered.
        QTest::mouseClick(button(w, "next_btn"), Qt::LeftButton);
        QTest::mouseClick(button(w, "next_btn"), Qt::LeftButton);
        QCOMPARE(w.currentIndex(), 2);
        QCOMPARE(w.canvas()->message(), IDS("Loading..."));

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished[0][0].toInt(), 2);
        QCOMPARE(finished[0][1].toBool(), true);
        QVERIFY(near(w.canvas()->image().pixel(5, 5), QColor(40, 60, 220)));
        QCOMPARE(w.canvas()->accessibleDescription(), QStringLiteral("blue.pdf"));
        // Nothing older turns up later.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1);
        QVERIFY(near(w.canvas()->image().pixel(5, 5), QColor(40, 60, 220)));
    }

    void closingWhileMakingStopsTheRasteriser()
    {
        const AppEnv env = envWithRasteriser(
            QStringLiteral("stuck"), "echo start >> \"$LOG\"\nsleep 5\nexec pdftoppm \"$@\"");
        const QString pageImage = path(QStringLiteral("orig/stuck.png"));
        auto w = std::make_unique<COutputPreviewUI>(
            nullptr, env, QList<PreviewSource>{{path(QStringLiteral("red.pdf")), pageImage}}, 0, 3,
            kTemplate);
        QSignalSpy finished(w.get(), &COutputPreviewUI::previewFinished);
        w->show();
        // Waiting for "start" in the log ensures the window is destroyed while the script is still
        // sleeping.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path(QStringLiteral("stuck.log"))).contains("start"),
                                 20000);
        w.reset();
        // The window is gone while its thread still ends; a rasteriser run to
        // the end would have written the page image.
        support::waitForLateReleases();
        // pdftoppm never ran, so the page image was not written, and no previewFinished was
        // emitted after destruction.
        QVERIFY(!QFile::exists(pageImage));
        QCOMPARE(finished.count(), 0);
    }

    void screenshots()
    {
        const QList<PreviewSource> sources{
            {path(QStringLiteral("Quarterly report.pdf")), path(QStringLiteral("orig/shot.png"))},
            {path(QStringLiteral("red.pdf")), QString()},
            {path(QStringLiteral("blue.pdf")), QString()}};
        for (const QString& language : test::shotLanguages()) {
            test::useLanguage(language);
            COutputPreviewUI w(nullptr, m_env, sources, 0, 1, kTemplate);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTRY_VERIFY_WITH_TIMEOUT(!w.isLoading(), 60000);
            QVERIFY(!w.canvas()->image().isNull());
            QTest::qWait(50); // the smooth rescale after the first layout
            IKM_SHOOT(&w, QStringLiteral("preview"), language);
        }
        if (qGuiApp->devicePixelRatio() == 1.0) {
            test::useLanguage(QStringLiteral("en"));
            // Selection 1 of two missing sources shows the failure message with previous enabled
            // and next disabled.
            COutputPreviewUI failed(nullptr, m_env, missingSources(2), 1, 1, kTemplate);
            failed.show();
            QVERIFY(QTest::qWaitForWindowExposed(&failed));
            QTRY_VERIFY_WITH_TIMEOUT(!failed.isLoading(), 60000);
            IKM_SHOOT(&failed, QStringLiteral("preview-failed"), QStringLiteral("en"));
        }
        // Restores English so that any later comparison uses English texts.
        test::useLanguage(QStringLiteral("en"));
    }
};

QTEST_MAIN(TestPreviewWindow)
#include "TestPreviewWindow.moc"
