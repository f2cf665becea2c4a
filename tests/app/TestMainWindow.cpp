/*
 * Exercises the main window through a harness. It covers adding files by dialog and by drop,
 * removing and previewing, batch runs, closing during a run, the template list commands, the menu,
 * keyboard access, tool tips, sizing on screen and screenshots in three languages. Most runs
 * replace the per-file work with HoldingFake. HoldingFake writes a small output and can block on
 * one source until the test releases it, so the window can be inspected mid-run. Dialogs and
 * messages are read back from records kept by the harness and by CMsgWnd, and answers to questions
 * are set before the action that asks them.
 */
#include "MainWindowHarness.h"
#include "SupportShots.h"

#include "app/CMainDlgUI.h"
#include "config/JobContext.h"
#include "shell/BatchRun.h"

#include <QAction>
#include <QDirIterator>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>

#include <atomic>
#include <thread>

using namespace ikm;
using ikm::shell::RowStatus;
using ikm::test::MainWindowHarness;
using ikm::test::strings;
using ikm::test::writeFile;

namespace {

// Drops local files on the window as a file manager would.
bool drop(QWidget* target, const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) {
        urls.append(QUrl::fromLocalFile(p));
    }
    mime->setUrls(urls);
    // The drop lands at the centre of the target.
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // The drop is sent only if the enter event was accepted, as a real drag would stop there. The
    // return value reports that acceptance.
    const bool accepted = enter.isAccepted();
    if (accepted) {
        QDropEvent dropEvent(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropEvent);
    }
    // Both events only borrow the mime data, so it is deleted here after they have been handled.
    delete mime;
    return accepted;
}

// A watermarking call that writes a small output per source and, for the
// source named `holdName`, waits until the test lets it go.
struct HoldingFake
{
    QString outputFolder;
    QString holdName;
    // These are atomic because the run calls the function while the test thread polls these flags;
    // otherwise the polling waits below could never see it held.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};

    // Returns 0 for every source. The output goes to outputFolder, named from the complete base
    // name plus "_new.pdf", so f3.pdf gives f3_new.pdf.
    int operator()(const QString& source, config::JobContext& ctx)
    {
        // Calls are counted on entry, so the held source counts as soon as it starts.
        ++calls;
        const QString name = QFileInfo(source).completeBaseName();
        if (name == holdName) {
            holding = true;
            // Polls every 5 ms until release is set, keeping the run on this file for as long as
            // the test wants.
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ctx.outputPath = outputFolder + QLatin1Char('/') + name + QStringLiteral("_new.pdf");
        QFile f(ctx.outputPath);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\n");
        return 0;
    }
};

// Lists every file under folder, hidden ones and sub-folders included, as relative paths. The list
// is sorted so comparisons do not depend on directory order.
QStringList filesIn(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        names.append(QDir(folder).relativeFilePath(it.next()));
    }
    names.sort();
    return names;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void addingFiles_data();
    void addingFiles();
    void removingFilesFollowsTheToolbar();
    void runOfFiveStoppedDuringTheThird();
    void runThroughTheEngineMarksFailuresWithTheirReason();
    void closingDuringARunWaitsForTheCurrentFile();
    void templateListRefusalsAndCommands();
    void editCommandOpensTheEditorOnTheFirstFile();
    void menuCommands();
    void resetSettingsMovesTheTemplatesAside();
    void keyboardReachesEveryCommand();
    void toolTipsNameTheKeys();
    void opensWithinTheScreen();
    void screenshots_data();
    void screenshots();
};

void TestMainWindow::addingFiles_data()
{
    QTest::addColumn<bool>("byDrop");
    QTest::addColumn<QStringList>("given");    // relative to the source folder
    QTest::addColumn<QStringList>("expected"); // relative to the source folder

    // a.pdf appears twice. The list also has an upper-case extension, a name without extension,
    // and x.p. Only b.PDF then a.pdf are expected, each once and in the given order.
    const QStringList mixed = strings({"b.PDF", "a.pdf", "notes.txt", "noext", "x.p", "a.pdf"});
    for (bool byDrop : {false, true}) {
        const char* how = byDrop ? "drop" : "dialog";
        QTest::addRow("%s: filter, case and duplicates", how)
            << byDrop << mixed << strings({"b.PDF", "a.pdf"});
        // c.pdf and C.pdf both stay, while the repeated c.pdf is dropped.
        QTest::addRow("%s: same name in other case is another file", how)
            << byDrop << strings({"c.pdf", "C.pdf", "c.pdf"}) << strings({"c.pdf", "C.pdf"});
    }
    // dir expands to its three PDFs in number order (File1, file2, file10). readme.txt and
    // sub/deep.pdf stay out, and file2.pdf given again is not listed twice.
    QTest::addRow("drop: a folder adds its PDF files sorted by name, not its sub-folders")
        << true << strings({"dir", "dir/file2.pdf"})
        << strings({"dir/File1.pdf", "dir/file2.pdf", "dir/file10.PDF"});
}

void TestMainWindow::addingFiles()
{
    QFETCH(bool, byDrop);
    QFETCH(QStringList, given);
    QFETCH(QStringList, expected);

    MainWindowHarness h;
    const QString src = h.root.filePath(QStringLiteral("src"));
    for (const char* name :
         {"a.pdf", "b.PDF", "c.pdf", "C.pdf", "notes.txt", "noext", "x.p", "dir/file10.PDF",
          "dir/File1.pdf", "dir/file2.pdf", "dir/readme.txt", "dir/sub/deep.pdf"}) {
        // Every fixture gets PDF bytes, so only the names decide what gets listed.
        writeFile(src + QLatin1Char('/') + QLatin1String(name), "%PDF-1.4\n");
    }
    QStringList paths;
    for (const QString& g : given) {
        paths.append(src + QLatin1Char('/') + g);
    }
    QStringList want;
    for (const QString& e : expected) {
        want.append(src + QLatin1Char('/') + e);
    }

    if (byDrop) {
        QVERIFY(drop(h.window.get(), paths));
    } else {
        // These paths are what the add button's file dialog gives back in the harness.
        h.nextChosenFiles = paths;
        h.button("add_toolbar_btn")->click();
    }
    QCOMPARE(h.rows(), want);
    // Adding again changes nothing.
    if (byDrop) {
        drop(h.window.get(), paths);
    } else {
        h.button("add_toolbar_btn")->click();
    }
    QCOMPARE(h.rows(), want);
    // With rows present, the template area is shown and processing becomes possible.
    QVERIFY(h.child<QWidget>("template_layout")->isVisibleTo(h.window.get()));
    QVERIFY(h.button("process_toolbar_btn")->isEnabled());
}

void TestMainWindow::removingFilesFollowsTheToolbar()
{
    MainWindowHarness h;
    // With an empty list, only adding is possible and the template area is hidden.
    QVERIFY(!h.button("remove_toolbar_btn")->isEnabled());
    QVERIFY(!h.button("preview_toolbar_btn")->isEnabled());
    QVERIFY(!h.button("process_toolbar_btn")->isEnabled());
    QVERIFY(!h.button("stop_toolbar_btn")->isEnabled());
    QVERIFY(!h.child<QWidget>("template_layout")->isVisibleTo(h.window.get()));

    const QString a = h.root.filePath(QStringLiteral("a.pdf"));
    const QString b = h.root.filePath(QStringLiteral("b.pdf"));
    const QString c = h.root.filePath(QStringLiteral("c.pdf"));
    for (const QString& p : {a, b, c}) {
        writeFile(p);
    }
    // Three new paths give a return of 3.
    QCOMPARE(h.window->addSourcePaths({a, b, c}), 3);

    // Clicking a row selects it in the list the run and the preview use.
    auto* view = h.child<QListView>("file_list");
    view->setCurrentIndex(h.model().index(1));
    QCOMPARE(h.window->sourceList().selectedIndex(), 1);
    h.button("remove_toolbar_btn")->click();
    QCOMPARE(h.rows(), (QStringList{a, c}));
    // Removing a row clears the selection, so the next click finds nothing to remove.
    QCOMPARE(h.window->sourceList().selectedIndex(), -1);
    h.button("remove_toolbar_btn")->click(); // nothing selected: nothing removed
    QCOMPARE(h.rows().size(), 2);

    // The preview gets every source, the selected row and the template.
    view->setCurrentIndex(h.model().index(1));
    h.button("preview_toolbar_btn")->click();
    // Only the dialog's object name is checked here.
    QCOMPARE(h.dialogs, QStringList{QStringLiteral("COutputPreviewUI")});

    // Row 0 is selected and removed twice, which empties the two-row list.
    for (int i = 0; i < 2; ++i) {
        view->setCurrentIndex(h.model().index(0));
        h.button("remove_toolbar_btn")->click();
    }
    QVERIFY(h.rows().isEmpty());
    QVERIFY(!h.button("remove_toolbar_btn")->isEnabled());
    QVERIFY(!h.button("process_toolbar_btn")->isEnabled());
    QVERIFY(!h.child<QWidget>("template_layout")->isVisibleTo(h.window.get()));
}

void TestMainWindow::runOfFiveStoppedDuringTheThird()
{
    MainWindowHarness h;
    h.window->show();
    QStringList sources;
    for (int i = 1; i <= 5; ++i) {
        sources.append(h.root.filePath(QStringLiteral("src/f%1.pdf").arg(i)));
        writeFile(sources.last());
    }
    h.window->addSourcePaths(sources);
    // A shared_ptr is needed because HoldingFake's atomics make it non-copyable, while the
    // function given to the run must be copyable. The test and the run share one fake this way.
    auto fake = std::make_shared<HoldingFake>();
    fake->outputFolder = h.outFolder;
    fake->holdName = QStringLiteral("f3");
    h.window->batchRun().setFileFunction(
        [fake](const QString& s, config::JobContext& c) { return (*fake)(s, c); });

    // No watermark set up yet: the question comes first; the run goes on
    // whatever the answer.
    app::CMsgWnd::setNextAnswers({0});
    h.button("process_toolbar_btn")->click();
    QCOMPARE(app::CMsgWnd::shownMessages(),
             QStringList{QStringLiteral(
                 "Set Watermark|You have not set the watermark, do you want to set it now?")});

    // First wait until f3 is held, then until row 1 (f2) is Done.
    QTRY_VERIFY_WITH_TIMEOUT(fake->holding.load(), 20000);
    QTRY_COMPARE(h.model().statusAt(1), RowStatus::Done);
    QCOMPARE(h.model().statusAt(0), RowStatus::Done);
    QVERIFY(h.model().blinking());
    QVERIFY(h.button("stop_toolbar_btn")->isEnabled());
    QVERIFY(!h.button("process_toolbar_btn")->isEnabled());
    QVERIFY(!h.button("remove_toolbar_btn")->isEnabled());
    QVERIFY(!h.button("preview_toolbar_btn")->isEnabled());
    QVERIFY(h.button("add_toolbar_btn")->isEnabled());
    // Two of five files are finished while f3 is held.
    QCOMPARE(h.child<QLabel>("progress_label")->text(), QStringLiteral("2 of 5 files processed"));

    // Stop ends the run after the current file. f3 is still held, so the label changes and the
    // stop button disables at once.
    h.button("stop_toolbar_btn")->click();
    QCOMPARE(h.child<QLabel>("progress_label")->text(),
             QStringLiteral("Stopping after the current file…"));
    QVERIFY(!h.button("stop_toolbar_btn")->isEnabled());
    fake->release = true;

    QTRY_VERIFY_WITH_TIMEOUT(h.button("process_toolbar_btn")->isEnabled(), 20000);
    QVERIFY(!h.window->running());
    // Only three calls are made: f1, f2 and the held f3. f4 and f5 never start and stay Ready.
    QCOMPARE(fake->calls.load(), 3);
    const QList<RowStatus> expected{RowStatus::Done, RowStatus::Done, RowStatus::Done,
                                    RowStatus::Ready, RowStatus::Ready};
    for (int r = 0; r < 5; ++r) {
        QCOMPARE(h.model().statusAt(r), expected[r]);
    }
    QVERIFY(!h.model().blinking());
    QCOMPARE(h.model().selectedRow(), 3); // the next row is selected but untouched
    QCOMPARE(h.child<QListView>("file_list")->currentIndex().row(), 3);
    QVERIFY(!h.button("stop_toolbar_btn")->isEnabled());
    QVERIFY(h.button("remove_toolbar_btn")->isEnabled());
    QVERIFY(h.button("preview_toolbar_btn")->isEnabled());
    QCOMPARE(h.child<QLabel>("progress_label")->text(), QStringLiteral("3 of 5 files processed"));
    // No file failed, so the failed label stays hidden.
    QVERIFY(!h.child<QLabel>("failed_label")->isVisible());

    // Only the last output written is revealed after the run.
    QCOMPARE(h.revealed, QStringList{h.outFolder + QStringLiteral("/f3_new.pdf")});
    QCOMPARE(filesIn(h.outFolder), (strings({"f1_new.pdf", "f2_new.pdf", "f3_new.pdf"})));
    QStringList wanted;
    for (int i = 1; i <= 3; ++i) {
        // For each of the three files, in order, the log must hold a "process" line with the full
        // path and an "end ok." line. The loop below filters out all other log lines.
        wanted << QStringLiteral("process %1").arg(sources[i - 1]) << QStringLiteral("end ok.");
    }
    QStringList logged;
    for (const QString& line : h.logLines()) {
        if (line.startsWith(QLatin1String("process ")) || line.startsWith(QLatin1String("end "))) {
            logged.append(line);
        }
    }
    QCOMPARE(logged, wanted);
}

void TestMainWindow::runThroughTheEngineMarksFailuresWithTheirReason()
{
    // Needs the sample-PDF maker from the build; the test is skipped when it is missing.
    const QString maker = QStringLiteral(IKM_BIN_DIR "/make_sample_pdf");
    if (!QFileInfo(maker).isExecutable()) {
        QSKIP("make_sample_pdf is not built");
    }
    MainWindowHarness h;
    config::storeLoadedEditTemplate(h.env.profileFolder); // no question before the run
    const QString src = h.root.filePath(QStringLiteral("src"));
    QDir().mkpath(src);
    const QString good = src + QStringLiteral("/good.pdf");
    QCOMPARE(QProcess::execute(maker, {good, QStringLiteral("--pages"), QStringLiteral("2")}), 0);
    const QString broken = src + QStringLiteral("/broken.pdf");
    writeFile(broken, "this is not a PDF");
    // No file function is set, so the program's own work processes both files.
    h.window->addSourcePaths({good, broken});

    h.button("process_toolbar_btn")->click();
    QVERIFY(app::CMsgWnd::shownMessages().isEmpty());
    // Real processing gets up to sixty seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!h.window->running() && h.button("process_toolbar_btn")->isEnabled(),
                             60000);
    QCOMPARE(h.model().statusAt(0), RowStatus::Done);
    QCOMPARE(h.model().statusAt(1), RowStatus::Failed);
    const QString tip = h.model().data(h.model().index(1), Qt::ToolTipRole).toString();
    // The tool tip is the path, a newline and the reason. Being longer than the path plus 5 means
    // at least 5 characters of reason follow the newline.
    QVERIFY2(tip.startsWith(broken + QLatin1Char('\n')) && tip.size() > broken.size() + 5,
             qPrintable(tip));
    // The reason reads in the user's language; the model keeps the engine's words.
    const QString reason = h.model().reasonAt(1);
    support::CLangs::m_curLangID = QStringLiteral("de");
    const QString germanTip = h.model().data(h.model().index(1), Qt::ToolTipRole).toString();
    support::CLangs::m_curLangID = QStringLiteral("en");
    // The German tip must not contain the stored reason word for word, while reasonAt keeps that
    // stored text unchanged.
    QVERIFY2(!reason.isEmpty() && !germanTip.contains(reason) &&
                 germanTip.startsWith(broken + QLatin1Char('\n')) &&
                 germanTip.size() > broken.size() + 5,
             qPrintable(germanTip));
    QCOMPARE(h.child<QLabel>("progress_label")->text(), QStringLiteral("2 of 2 files processed"));
    QCOMPARE(h.child<QLabel>("failed_label")->text(), QStringLiteral("1 failed"));

    // One output for the good file, nothing for the broken one, no working copies.
    QCOMPARE(filesIn(src), (strings({"broken.pdf", "good.pdf", "good_new.pdf"})));
    QCOMPARE(h.revealed, QStringList{src + QStringLiteral("/good_new.pdf")});
    // Nothing ending in .pdf may be left anywhere under the root's run folder.
    const QStringList temp = filesIn(h.root.filePath(QStringLiteral("run")));
    for (const QString& f : temp) {
        QVERIFY2(!f.endsWith(QLatin1String(".pdf")), qPrintable(f));
    }
}

void TestMainWindow::closingDuringARunWaitsForTheCurrentFile()
{
    MainWindowHarness h;
    config::storeLoadedEditTemplate(h.env.profileFolder);
    h.window->show();
    QStringList sources;
    for (int i = 1; i <= 3; ++i) {
        sources.append(h.root.filePath(QStringLiteral("src/g%1.pdf").arg(i)));
        writeFile(sources.last());
    }
    h.window->addSourcePaths(sources);
    auto fake = std::make_shared<HoldingFake>();
    fake->outputFolder = h.outFolder;
    fake->holdName = QStringLiteral("g1");
    h.window->batchRun().setFileFunction(
        [fake](const QString& s, config::JobContext& c) { return (*fake)(s, c); });
    h.button("process_toolbar_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(fake->holding.load(), 20000);

    // Cancelling the question keeps the window and the run.
    app::CMsgWnd::setNextAnswers({0});
    // close() returns false when the close is refused. With answer 0, both the window and the run
    // carry on.
    QVERIFY(!h.window->close());
    QVERIFY(h.window->isVisible());
    QVERIFY(!h.window->closingAfterRun());
    QVERIFY(h.window->running());

    app::CMsgWnd::setNextAnswers({1});
    // Answer 1 agrees to quit, but the window stays open until the held file is done, and
    // closingAfterRun records that it should close then.
    QVERIFY(!h.window->close());
    QVERIFY(h.window->isVisible()); // still working on the current file
    QVERIFY(h.window->closingAfterRun());
    QCOMPARE(h.child<QLabel>("progress_label")->text(),
             QStringLiteral("Stopping after the current file…"));
    QCOMPARE(app::CMsgWnd::shownMessages().size(), 2);
    h.window->close(); // asking again while stopping does not ask twice
    QCOMPARE(app::CMsgWnd::shownMessages().size(), 2);

    fake->release = true;
    // Once released, the window closes by itself after g1, so g2 and g3 are never processed.
    QTRY_VERIFY_WITH_TIMEOUT(!h.window->isVisible(), 20000);
    QCOMPARE(fake->calls.load(), 1);
    QCOMPARE(filesIn(h.outFolder), strings({"g1_new.pdf"}));
    QVERIFY(h.revealed.isEmpty()); // no file manager while quitting
}

void TestMainWindow::templateListRefusalsAndCommands()
{
    MainWindowHarness h;
    auto* list = h.child<QListWidget>("template_list");
    // A fresh profile holds one template, and it is selected.
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentRow(), 0);
    const QString folder = h.env.templateFolder;

    // Refused names never reach the catalogue; the reason is what the
    // name-input window shows.
    app::CNewTemplateUI::setNextInputs({QStringLiteral("  "), QStringLiteral("Demo 1"),
                                        QStringLiteral("demo 1"), QStringLiteral("a/b"),
                                        QStringLiteral("Demo 1_Layer 1"), std::nullopt});
    for (int i = 0; i < 6; ++i) {
        h.button("add_template_btn")->click();
    }
    const QStringList refusals = app::CNewTemplateUI::refusals();
    // "demo 1" is refused like "Demo 1", so names clash regardless of case. "Demo 1_Layer 1"
    // clashes with the existing file of that name.
    QCOMPARE(refusals.size(), 5);
    QCOMPARE(refusals[0], QStringLiteral("name is empty"));
    QCOMPARE(refusals[1], QStringLiteral("name already exists"));
    QCOMPARE(refusals[2], QStringLiteral("name already exists"));
    QVERIFY2(refusals[3].contains(QLatin1String("cannot be used")), qPrintable(refusals[3]));
    QVERIFY2(refusals[4].contains(QLatin1String("already used by a file")),
             qPrintable(refusals[4]));
    QCOMPARE(list->count(), 1);
    QCOMPARE(filesIn(folder), (strings({"Demo 1.xml", "Demo 1_Layer 1.xml", "qthumb.xml"})));

    // " Logo " is trimmed to "Logo", and a layer file "Logo_Layer 1.xml" is created with it.
    app::CNewTemplateUI::setNextInputs({QStringLiteral(" Logo ")});
    h.button("add_template_btn")->click();
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->text(), QStringLiteral("Logo"));
    QCOMPARE(list->currentRow(), 0); // adding keeps the selection
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Logo_Layer 1.xml")));

    // Rename and remove act on the selected template; the run uses its name.
    list->setCurrentRow(1);
    // Renaming to its own name is refused; the second input then renames it to "Brand".
    app::CNewTemplateUI::setNextInputs({QStringLiteral("Logo"), QStringLiteral("Brand")});
    h.window->OnMenuCommand(QStringLiteral("menu_renametemplate"));
    QCOMPARE(app::CNewTemplateUI::refusals().last(), QStringLiteral("name already exists"));
    h.window->OnMenuCommand(QStringLiteral("menu_renametemplate"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("Brand"));
    QCOMPARE(h.window->GetSelectedTempName(), QStringLiteral("Brand"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Brand.xml")));

    // The first removal is answered 0 and keeps the template; the second is answered 1 and deletes
    // it.
    app::CMsgWnd::setNextAnswers({0, 1});
    h.window->OnMenuCommand(QStringLiteral("menu_removetemplate"));
    QCOMPARE(list->count(), 2);
    h.window->OnMenuCommand(QStringLiteral("menu_removetemplate"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(app::CMsgWnd::shownMessages().last(),
             QStringLiteral("Delete|Are you sure you want to delete this template?"));
    // After the deletion the folder is back to its three starting files, so Brand's files are
    // gone.
    QCOMPARE(filesIn(folder), (strings({"Demo 1.xml", "Demo 1_Layer 1.xml", "qthumb.xml"})));

    // Without a selection both commands say what to do first.
    app::CMsgWnd::clearTestHooks();
    app::CMsgWnd::setNextAnswers({1, 1});
    list->setCurrentRow(-1);
    h.window->OnMenuCommand(QStringLiteral("menu_renametemplate"));
    h.window->OnMenuCommand(QStringLiteral("menu_removetemplate"));
    QCOMPARE(app::CMsgWnd::shownMessages(),
             (QStringList{
                 QStringLiteral("Inkmark|Please select the template you want to rename first."),
                 QStringLiteral("Inkmark|Please select the template you want to delete first.")}));

    auto* menu = h.child<QMenu>("template_menu");
    // Both commands stay enabled without a selection, which is why they answer with a reminder.
    QVERIFY(menu->findChild<QAction*>(QStringLiteral("menu_edittemplate"))->isEnabled());
    QVERIFY(menu->findChild<QAction*>(QStringLiteral("menu_renametemplate"))->isEnabled());
}

// The editor opens on the first file's first page, whichever row is selected;
// without a file, or with a page that cannot be read, the user is told why.
void TestMainWindow::editCommandOpensTheEditorOnTheFirstFile()
{
    const QString maker = QStringLiteral(IKM_BIN_DIR "/make_sample_pdf");
    if (!QFileInfo(maker).isExecutable()) {
        QSKIP("make_sample_pdf is not built");
    }
    MainWindowHarness h;
    // Two answers are prepared for the two messages this test expects.
    app::CMsgWnd::setNextAnswers({1, 1});
    h.window->OnMenuCommand(QStringLiteral("menu_edittemplate"));
    QVERIFY(h.dialogs.isEmpty());
    QVERIFY(app::CMsgWnd::shownMessages().value(0).contains(QLatin1String("Add a PDF file first")));

    const QString src = h.root.filePath(QStringLiteral("src"));
    QDir().mkpath(src);
    const QString broken = src + QStringLiteral("/a-broken.pdf");
    writeFile(broken, "this is not a PDF");
    const QString good = src + QStringLiteral("/b-good.pdf");
    QCOMPARE(QProcess::execute(maker, {good, QStringLiteral("--pages"), QStringLiteral("1")}), 0);
    h.window->addSourcePaths({broken, good});
    h.window->OnMenuCommand(QStringLiteral("menu_edittemplate"));
    QVERIFY(h.dialogs.isEmpty());
    // With the broken file first, there is still no editor and a second message appears, and the
    // window is left enabled.
    QCOMPARE(app::CMsgWnd::shownMessages().size(), 2);
    QVERIFY(h.window->isEnabled());

    // With the good file first, the editor opens although the broken one is selected.
    h.window->sourceList().SelectFileListItem(0);
    h.window->RemoveSelectedFile();
    h.window->addSourcePaths({broken});
    h.window->sourceList().SelectFileListItem(1);
    h.window->OnMenuCommand(QStringLiteral("menu_edittemplate"));
    QCOMPARE(h.dialogs, QStringList{QStringLiteral("CEditTemplateUI")});
    app::CMsgWnd::clearTestHooks();
}

void TestMainWindow::menuCommands()
{
    MainWindowHarness h;
    auto* menu = h.child<QMenu>("main_menu");
    QVERIFY(menu);
    QCOMPARE(h.child<QToolButton>("menubtn")->menu(), menu);
    auto item = [menu](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
    // Addresses are empty in this build: their items are hidden.
    QVERIFY(!item("menu_homepage")->isVisible());
    QVERIFY(!item("menu_supportpage")->isVisible());
    QVERIFY(!item("menu_checkupdate")->isVisible());
    QVERIFY(!item("menu_feedback")->isEnabled()); // no feedback program beside the binary

    app::CMsgWnd::setNextAnswers({1});
    // Choosing German sets the current language at once but asks for a restart.
    item("menu_lang_de")->trigger();
    QCOMPARE(support::CLangs::m_curLangID, QStringLiteral("de"));
    QCOMPARE(
        app::CMsgWnd::shownMessages(),
        QStringList{QStringLiteral("Inkmark|Please restart the program to apply the changes.")});
    QVERIFY(item("menu_lang_de")->isChecked());
    // Set back to English so later checks and tests see untranslated text.
    support::CLangs::m_curLangID = QStringLiteral("en");

    item("menu_openlogfolder")->trigger();
    QCOMPARE(h.openedUrls, QList<QUrl>{QUrl::fromLocalFile(h.env.profileFolder)});
    item("menu_about")->trigger();
    item("menu_showquickstart")->trigger();
    h.button("preference_toolbar_btn")->click();
    QCOMPARE(h.dialogs, (strings({"CAboutDlgUI", "CQuickStartDlgUI", "CPreferenceDlgUI"})));

    // A feedback program beside the binary gets a fresh copy of the log.
    QTemporaryDir program;
    // A temporary program folder gets copies of the build's menu files and a feedback script. A
    // second window built with this folder as programFolder then offers feedback.
    QDir().mkpath(program.filePath(QStringLiteral("menus")));
    for (const char* file : {"helpmenu.xml", "templatemenu.xml"}) {
        QFile::copy(QStringLiteral(IKM_BIN_DIR "/menus/") + QLatin1String(file),
                    program.filePath(QStringLiteral("menus/")) + QLatin1String(file));
    }
    // A shell script that does nothing, made executable for its owner.
    writeFile(program.filePath(QStringLiteral("feedback")), "#!/bin/sh\n");
    QFile::setPermissions(program.filePath(QStringLiteral("feedback")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A stale log1.txt is planted so the test can see it replaced.
    writeFile(h.env.profileFolder + QStringLiteral("/log1.txt"), "old copy");
    app::AppEnv env = h.env;
    env.programFolder = program.path();
    app::CMainDlgUI second(env);
    auto* feedback = second.findChild<QMenu*>(QStringLiteral("main_menu"))
                         ->findChild<QAction*>(QStringLiteral("menu_feedback"));
    QVERIFY(feedback->isEnabled());
    // Logged just before feedback, so finding this line in log1.txt shows the copy is fresh.
    support::LogToFile(32, "before feedback");
    feedback->trigger();
    // h.started records the program path and its argument, joined by a space.
    QCOMPARE(h.started, QStringList{program.filePath(QStringLiteral("feedback")) +
                                    QStringLiteral(" Inkmark")});
    QFile copy(h.env.profileFolder + QStringLiteral("/log1.txt"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll().contains("before feedback"));
}

void TestMainWindow::resetSettingsMovesTheTemplatesAside()
{
    MainWindowHarness h;
    const QString damaged = h.env.profileFolder + QStringLiteral("/templates damaged");
    writeFile(damaged + QStringLiteral("/stale.xml")); // an older reset's folder is replaced
    app::CNewTemplateUI::setNextInputs({QStringLiteral("Logo")});
    h.window->OnAddNewTemplate();
    QCOMPARE(h.child<QListWidget>("template_list")->count(), 2);

    app::CMsgWnd::setNextAnswers({1});
    h.window->OnMenuCommand(QStringLiteral("menu_resetsetting"));
    QCOMPARE(
        app::CMsgWnd::shownMessages(),
        QStringList{QStringLiteral("Inkmark|Please restart the program to apply the changes.")});
    // The whole template folder, including the added Logo files, moves into "templates damaged".
    // stale.xml is gone, so the older folder was replaced rather than merged.
    QCOMPARE(filesIn(damaged), (strings({"Demo 1.xml", "Demo 1_Layer 1.xml", "Logo.xml",
                                         "Logo_Layer 1.xml", "qthumb.xml"})));
    // The list offers only templates that exist: the demonstration one.
    QCOMPARE(filesIn(h.env.templateFolder),
             (strings({"Demo 1.xml", "Demo 1_Layer 1.xml", "qthumb.xml"})));
    QCOMPARE(h.window->GetTemplateNames(), QStringList{QStringLiteral("Demo 1")});
    // The preferences file exists after the reset.
    QVERIFY(QFileInfo::exists(config::preferencePath(h.env.profileFolder)));
}

void TestMainWindow::keyboardReachesEveryCommand()
{
    MainWindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    const QString a = h.root.filePath(QStringLiteral("k/a.pdf"));
    writeFile(a);
    h.nextChosenFiles = {a};
    // Ctrl+O triggers adding, answered with nextChosenFiles.
    QTest::keyClick(h.window.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(h.rows(), QStringList{a});

    auto* view = h.child<QListView>("file_list");
    view->setFocus();
    view->setCurrentIndex(h.model().index(0));
    // Space on the focused list opens the preview, Ctrl+Comma opens the preferences and Delete
    // removes the current row.
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(h.dialogs, QStringList{QStringLiteral("COutputPreviewUI")});
    QTest::keyClick(h.window.get(), Qt::Key_Comma, Qt::ControlModifier);
    QCOMPARE(h.dialogs.last(), QStringLiteral("CPreferenceDlgUI"));
    QTest::keyClick(view, Qt::Key_Delete);
    QVERIFY(h.rows().isEmpty());

    // Every control a user can reach has a name a screen reader speaks.
    const QList<QWidget*> widgets = h.window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // Only focusable buttons and item views are checked, since a control with NoFocus cannot
        // be reached from the keyboard.
        if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractItemView*>(w)) &&
            w->focusPolicy() != Qt::NoFocus) {
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
    }
}

// A toolbar button's tip names the key of its command as the desktop writes
// it; a command without a key has its tip alone.
void TestMainWindow::toolTipsNameTheKeys()
{
    MainWindowHarness h;
    struct Case
    {
        const char* button;
        QKeySequence key;
    };
    // An empty sequence marks a command without a key, and its tip must contain no parenthesis.
    const Case cases[] = {
        {"add_toolbar_btn", QKeySequence(QKeySequence::Open)},
        {"remove_toolbar_btn", QKeySequence()},
        {"preview_toolbar_btn", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {"process_toolbar_btn", QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {"stop_toolbar_btn", QKeySequence(Qt::Key_Escape)},
        {"menubtn", QKeySequence(Qt::Key_F10)},
    };
    for (const Case& c : cases) {
        const QString tip = h.child<QToolButton>(c.button)->toolTip();
        QVERIFY2(!tip.isEmpty(), c.button);
        if (c.key.isEmpty()) {
            QVERIFY2(!tip.contains(u'('), qPrintable(tip));
        } else {
            QVERIFY2(
                tip.endsWith(QStringLiteral(" (%1)").arg(c.key.toString(QKeySequence::NativeText))),
                qPrintable(tip));
        }
    }
}

// The main window opens within a screen smaller than it is laid out for.
void TestMainWindow::opensWithinTheScreen()
{
    MainWindowHarness h;
    const QSize available = h.window->screen()->availableGeometry().size();
    // The size is checked both before and after showing, so neither the initial layout nor showing
    // pushes the window past the available area.
    QVERIFY(h.window->width() <= available.width() && h.window->height() <= available.height());
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    QVERIFY(h.window->width() <= available.width() && h.window->height() <= available.height());
}

void TestMainWindow::screenshots_data()
{
    QTest::addColumn<QString>("lang");
    for (const char* lang : {"en", "de", "fr"}) {
        QTest::newRow(lang) << QString::fromLatin1(lang);
    }
}

void TestMainWindow::screenshots()
{
    QFETCH(QString, lang);
    MainWindowHarness h(lang);
    config::storeLoadedEditTemplate(h.env.profileFolder);
    // A fixed 820×560 keeps the shots in each language the same size.
    h.window->resize(820, 560);
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    IKM_SHOOT(h.window.get(), QStringLiteral("main-empty"), lang);

    QStringList sources;
    for (const char* name :
         {"Annual report 2024.pdf", "Contract draft.pdf", "bad.pdf", "Invoice 0042.pdf"}) {
        sources.append(h.root.filePath(QStringLiteral("Documents/")) + QLatin1String(name));
        writeFile(sources.last());
    }
    h.window->addSourcePaths(sources);
    h.window->batchRun().setFileFunction(
        [out = h.outFolder](const QString& s, config::JobContext& ctx) {
            if (s.endsWith(QLatin1String("bad.pdf"))) {
                // bad.pdf fails with a reason. The others get an empty output named like their
                // source.
                ctx.reason = QStringLiteral("cannot open the file");
                return -1;
            }
            ctx.outputPath = out + QLatin1Char('/') + QFileInfo(s).fileName();
            QFile f(ctx.outputPath);
            f.open(QIODevice::WriteOnly);
            return 0;
        });
    h.button("process_toolbar_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!h.window->running() && h.button("process_toolbar_btn")->isEnabled(),
                             20000);
    IKM_SHOOT(h.window.get(), QStringLiteral("main-run"), lang);
    // Sets the process-wide language back to English after this row's German or French.
    support::CLangs::m_curLangID = QStringLiteral("en");
}

QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
