// A stand-in main window for developing the end-to-end harness without the
// whole program: the same accessible names and row descriptions, a question
// before the run, qpdf copies as outputs and config.ini written at exit.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardItemModel>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Inkmark"));
    auto* model = new QStandardItemModel(&window);
    // Each command-line argument becomes a row. The row's accessible text is the path, and its
    // description starts as Ready and changes to Done or Failed during the run.
    for (const QString& file : QApplication::arguments().mid(1)) {
        auto* item = new QStandardItem(file);
        item->setData(file, Qt::AccessibleTextRole);
        item->setData(QStringLiteral("Ready"), Qt::AccessibleDescriptionRole);
        model->appendRow(item);
    }
    auto* list = new QListView;
    list->setModel(model);
    list->setAccessibleName(QStringLiteral("Files"));
    window.setCentralWidget(list);
    QToolBar* bar = window.addToolBar(QStringLiteral("Tools"));
    bar->addAction(QStringLiteral("Add Files"));
    QAction* start = bar->addAction(QStringLiteral("Start"));
    bar->addAction(QStringLiteral("Stop"))->setEnabled(false);
    QObject::connect(start, &QAction::triggered, &window, [&] {
        // The answer is ignored; the dialog only has to appear and be closed before the files are
        // processed.
        QMessageBox::question(&window, QStringLiteral("Set Watermark"),
                              QStringLiteral("You have not set the watermark, set it now?"));
        for (int row = 0; row < model->rowCount(); ++row) {
            QStandardItem* item = model->item(row);
            const QFileInfo source(item->text());
            // Each output goes next to its source as <base>_new.pdf. completeBaseName drops only
            // the last suffix.
            const QString out = source.absolutePath() + QLatin1Char('/') +
                                source.completeBaseName() + QStringLiteral("_new.pdf");
            // execute blocks until qpdf ends. A qpdf that cannot start or crashes also gives a
            // nonzero code, so its row reads Failed.
            const int code = QProcess::execute(QStringLiteral("qpdf"), {source.filePath(), out});
            item->setData(code == 0 ? QStringLiteral("Done") : QStringLiteral("Failed"),
                          Qt::AccessibleDescriptionRole);
            // Lets the view show each new description while the loop goes on.
            QApplication::processEvents();
        }
        // Opens the folder of the last row once all rows are done.
        if (model->rowCount() > 0) {
            const QFileInfo last(model->item(model->rowCount() - 1)->text());
            QDesktopServices::openUrl(QUrl::fromLocalFile(last.absolutePath()));
        }
    });
    window.resize(640, 400);
    window.show();
    const int code = QApplication::exec();
    // Written only after the event loop ends. An unset INKMARK_PROFILE makes the path /config.ini.
    QSettings ini(qEnvironmentVariable("INKMARK_PROFILE") + QStringLiteral("/config.ini"),
                  QSettings::IniFormat);
    ini.setValue(QStringLiteral("General/lang"), QStringLiteral("en"));
    return code;
}
