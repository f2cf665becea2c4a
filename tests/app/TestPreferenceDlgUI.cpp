/*
 * Tests the preferences dialog against a preference file kept in a temporary profile folder. The
 * dialog opens with the stored values and enables the browse button and suffix field according to
 * the two combos. It saves when ended by OK, by closing or by Escape. It refuses the source-folder
 * plus source-name combination with a notice and keeps the file unchanged. A failed save is
 * reported, and the scripted answer decides whether the dialog closes. CMsgWnd's hooks record
 * shown messages and supply answers, so no message box blocks. init writes a fresh default file
 * before each test, and cleanup removes the folder-picker override.
 */
#include "app/CPreferenceDlgUI.h"

#include "SupportShots.h"
#include "app/CMsgWnd.h"
#include "config/Preferences.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using ikm::app::CMsgWnd;
using ikm::app::CPreferenceDlgUI;
namespace config = ikm::config;

namespace {

// The recorded form of a shown message joins its title and text with '|'.
const QString kNotice =
    QStringLiteral("Notice|Please do not select 'Save to source directory' and 'Save as source "
                   "file name' at the same time.");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename T> T* child(QWidget& wnd, const char* name)
{
    // qFatal ends the whole test run, so callers can dereference the result without a null check.
    auto* widget = wnd.findChild<T*>(QLatin1String(name));
    if (widget == nullptr) {
        qFatal("no %s", name);
    }
    return widget;
}

// Ends the window as the user would: the OK button, or the window's close.
void finish(CPreferenceDlgUI& wnd, const QString& how)
{
    if (how == QLatin1String("ok")) {
        QTest::mouseClick(child<QPushButton>(wnd, "ok_btn"), Qt::LeftButton);
    } else if (how == QLatin1String("escape")) {
        // Escape goes to the dialog itself; the bothWaysOutSave rows expect this to save like OK
        // does.
        QTest::keyClick(&wnd, Qt::Key_Escape);
    } else {
        wnd.close();
    }
}

} // namespace

class TestPreferenceDlgUI : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        ikm::test::useLanguage(QStringLiteral("en"));
        CMsgWnd::clearTestHooks();
        QVERIFY(m_profile.isValid());
        // Removing the file first makes CreateDefPreferenceConf start from defaults instead of
        // keeping values an earlier test saved.
        QFile::remove(config::preferencePath(m_profile.path()));
        QVERIFY(
            config::CreateDefPreferenceConf(m_profile.path(), QStringLiteral("/home/u/Inkmark")));
    }
    void cleanup() { CPreferenceDlgUI::setFolderPickerForTests({}); }

    void opensWithTheStoredValues()
    {
        QVERIFY(config::SaveConfigToXml(
            m_profile.path(),
            config::Preferences{1, QStringLiteral("/srv/out"), 0, QStringLiteral("_x"), 2, 0}));
        CPreferenceDlgUI wnd(nullptr, m_profile.path());
        QCOMPARE(wnd.GetOutputFolderType(), 1);
        QCOMPARE(wnd.GetOutputNameType(), 0);
        QCOMPARE(child<QLineEdit>(wnd, "output_path_edit")->text(), QStringLiteral("/srv/out"));
        QCOMPARE(child<QLineEdit>(wnd, "outname_suffix_edit")->text(), QStringLiteral("_x"));
        QCOMPARE(child<QComboBox>(wnd, "watermark_range_combo")->currentIndex(), 2);
        // Browse is enabled only with folder code 1, and the suffix field only with name code 1,
        // as the combo changes below show.
        QVERIFY(child<QPushButton>(wnd, "browse_output_btn")->isEnabled());
        QVERIFY(!child<QLineEdit>(wnd, "outname_suffix_edit")->isEnabled());

        auto* folders = child<QComboBox>(wnd, "output_folder_combo");
        folders->setCurrentIndex(0);
        QVERIFY(!child<QPushButton>(wnd, "browse_output_btn")->isEnabled());
        child<QComboBox>(wnd, "output_name_combo")->setCurrentIndex(1);
        QVERIFY(child<QLineEdit>(wnd, "outname_suffix_edit")->isEnabled());
        for (int row = 0; row < folders->count(); ++row) {
            // Each folder entry carries its code under kCodeRole, and that code equals its row.
            QCOMPARE(folders->itemData(row, CPreferenceDlgUI::kCodeRole).toInt(), row);
        }
    }

    void bothWaysOutSave_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("ok") << "ok";
        QTest::newRow("window closed") << "close";
        QTest::newRow("escape") << "escape";
    }

    void bothWaysOutSave()
    {
        QFETCH(QString, how);
        CPreferenceDlgUI wnd(nullptr, m_profile.path());
        wnd.show();
        child<QComboBox>(wnd, "output_folder_combo")->setCurrentIndex(1);
        // A path with spaces and '&' checks that text survives the round trip through the XML
        // file.
        child<QLineEdit>(wnd, "output_path_edit")->setText(QStringLiteral("/tmp/out & more"));
        child<QComboBox>(wnd, "output_name_combo")->setCurrentIndex(0);
        child<QLineEdit>(wnd, "outname_suffix_edit")->setText(QStringLiteral("_wm"));
        child<QComboBox>(wnd, "watermark_range_combo")->setCurrentIndex(3);
        finish(wnd, how);
        QVERIFY(!wnd.isVisible());
        QVERIFY(CMsgWnd::shownMessages().isEmpty());
        config::Preferences read;
        config::GetConfFromXml(m_profile.path(), read);
        // The sixth value is set by no control here, so it comes from what the dialog carries over
        // from the default file made in init.
        QCOMPARE(read, (config::Preferences{1, QStringLiteral("/tmp/out & more"), 0,
                                            QStringLiteral("_wm"), 3, 100}));
    }

    // Source folder and source name would overwrite the source itself.
    void sameFolderAndNameIsRefused_data() { bothWaysOutSave_data(); }

    void sameFolderAndNameIsRefused()
    {
        QFETCH(QString, how);
        const QString path = config::preferencePath(m_profile.path());
        const QByteArray before = readAll(path);
        CPreferenceDlgUI wnd(nullptr, m_profile.path());
        wnd.show();
        child<QComboBox>(wnd, "output_folder_combo")->setCurrentIndex(0);
        child<QComboBox>(wnd, "output_name_combo")->setCurrentIndex(0);
        // One answer is queued for the notice; whichever way the window is ended, it must stay
        // open and leave the file byte for byte unchanged.
        CMsgWnd::setNextAnswers({1U});
        finish(wnd, how);
        QVERIFY(wnd.isVisible());
        QCOMPARE(CMsgWnd::shownMessages(), QStringList{kNotice});
        QCOMPARE(readAll(path), before);
    }

    void failedSaveIsShown_data()
    {
        QTest::addColumn<unsigned>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("close without saving") << 1U << true;
        QTest::newRow("stay open") << 0U << false;
    }

    void failedSaveIsShown()
    {
        QFETCH(unsigned, answer);
        QFETCH(bool, closes);
        QTemporaryDir blocked;
        // The save cannot replace a directory, so writing the preferences fails.
        QVERIFY(QDir().mkpath(config::preferencePath(blocked.path()))); // a folder in the way
        CPreferenceDlgUI wnd(nullptr, blocked.path());
        wnd.show();
        child<QComboBox>(wnd, "output_folder_combo")->setCurrentIndex(1);
        // Answer 1 closes without saving and 0 keeps the dialog open, as the data rows state.
        CMsgWnd::setNextAnswers({answer});
        finish(wnd, QStringLiteral("ok"));
        QCOMPARE(CMsgWnd::shownMessages().size(), 1);
        QVERIFY(
            CMsgWnd::shownMessages().constFirst().contains(QLatin1String("could not be saved")));
        QCOMPARE(wnd.isVisible(), !closes);
    }

    void browseStartsAtTheTypedFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("startsThere");
        QTest::addColumn<bool>("picked");
        QTest::newRow("existing folder, picked") << m_profile.path() << true << true;
        QTest::newRow("existing folder, cancelled") << m_profile.path() << true << false;
        // For a folder that does not exist, the picker is started somewhere else, but never with
        // an empty folder.
        QTest::newRow("missing folder") << "/no/such/folder" << false << true;
    }

    void browseStartsAtTheTypedFolder()
    {
        QFETCH(QString, typed);
        QFETCH(bool, startsThere);
        QFETCH(bool, picked);
        QString start;
        CPreferenceDlgUI::setFolderPickerForTests(
            [&](const QString& from) -> std::optional<QString> {
                start = from;
                return picked ? std::optional<QString>(QStringLiteral("/picked")) : std::nullopt;
            });
        CPreferenceDlgUI wnd(nullptr, m_profile.path());
        wnd.show();
        child<QComboBox>(wnd, "output_folder_combo")->setCurrentIndex(1);
        child<QLineEdit>(wnd, "output_path_edit")->setText(typed);
        QTest::mouseClick(child<QPushButton>(wnd, "browse_output_btn"), Qt::LeftButton);
        QCOMPARE(start == typed, startsThere);
        QVERIFY(!start.isEmpty());
        // Cancelling the picker leaves the typed text in place.
        QCOMPARE(child<QLineEdit>(wnd, "output_path_edit")->text(),
                 picked ? QStringLiteral("/picked") : typed);
    }

    void screenshots()
    {
        for (const QString& lang : ikm::test::shotLanguages()) {
            ikm::test::useLanguage(lang);
            CPreferenceDlgUI wnd(nullptr, m_profile.path());
            wnd.show();
            // adjustSize gives the dialog its natural size for the shot in each language.
            wnd.adjustSize();
            IKM_SHOOT(&wnd, QStringLiteral("preferences"), lang);
        }
    }

private:
    // Created once per test object and removed with it; init rewrites the file inside it before
    // every test.
    QTemporaryDir m_profile;
};

QTEST_MAIN(TestPreferenceDlgUI)
#include "TestPreferenceDlgUI.moc"
