/*
 * Checks how translated text is found. Each data row installs a language, asks the
 * application-wide translate call for a context and source text, and compares the answer. The rows
 * cover the program's own catalogues, Qt's own translations as the next source, and text that
 * nobody knows. A direct test of the translator class shows it answers empty for what it does not
 * hold, which is how a Qt translator leaves a text to the next one installed. A last test builds a
 * real window from its form and reads a button and a label. Cleanup returns to English so each
 * test starts untranslated.
 */
#include "app/CLangsTranslator.h"

#include "SupportShots.h"
#include "app/CNewTemplateUI.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

// .ui texts and tr() go through our catalogues; what they lack falls
// through to Qt's own translations, then stays English.
class TestLangsTranslator : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { ikm::test::useLanguage(QStringLiteral("en")); }

    // Each row gives the language to install, the translation context, the source text and the
    // text expected back.
    void translateAnswers_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("catalogue de") << "de"
                                      << "CNewTemplateUI"
                                      << "Template name:"
                                      << "Name der Vorlage:";
        // The context here is "Anything", yet the catalogue still answers, so a catalogue hit does
        // not need a matching context.
        QTest::newRow("catalogue fr") << "fr"
                                      << "Anything"
                                      << "Rename Layer"
                                      << "Renommer le calque";
        QTest::newRow("qt's own de") << "de"
                                     << "QPlatformTheme"
                                     << "Cancel"
                                     << "Abbrechen";
        QTest::newRow("qt's own fr") << "fr"
                                     << "QFileDialog"
                                     << "Look in:"
                                     << "Voir dans :";
        // A text no translator knows comes back unchanged, as Qt returns the source when every
        // translator answers empty.
        QTest::newRow("unknown stays") << "de"
                                       << "X"
                                       << "No such text here"
                                       << "No such text here";
        // With English chosen, even Qt's own "Cancel" is expected back exactly as written.
        QTest::newRow("english") << "en"
                                 << "QPlatformTheme"
                                 << "Cancel"
                                 << "Cancel";
    }

    void translateAnswers()
    {
        QFETCH(QString, lang);
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        ikm::test::useLanguage(lang); // installs the translators
        // Context and source go in as UTF-8 bytes because QCoreApplication::translate takes const
        // char*. The temporary byte arrays live until the end of the full expression, which is
        // long enough for the call.
        QCOMPARE(
            QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData()),
            expected);
    }

    void missesAreLeftToTheNextTranslator()
    {
        ikm::test::useLanguage(QStringLiteral("de"));
        // The translator is asked directly, outside Qt's chain of installed translators, so its
        // empty answers can be seen.
        const ikm::app::CLangsTranslator translator;
        // The earlier "qt's own de" row shows that Qt's translation answers this text once this
        // translator leaves it empty.
        QVERIFY(translator.translate("QPlatformTheme", "Cancel").isEmpty());
        QVERIFY(translator.translate("X", "OK").isEmpty()); // too short to look up
        // "Notice" is found under the context "X", so this lookup does not depend on the context.
        QCOMPARE(translator.translate("X", "Notice"), QStringLiteral("Hinweis"));
    }

    // A window built from its .ui file shows German texts, its own and Qt's.
    void uiTextsComeOutTranslated()
    {
        ikm::test::useLanguage(QStringLiteral("de"));
        ikm::app::CNewTemplateUI wnd(nullptr, QString(), QString(), QString(), {}, true);
        // Ampersands are removed before comparing, because the translation may put its accelerator
        // marker on any letter.
        QCOMPARE(wnd.findChild<QPushButton*>(QStringLiteral("cancel_btn"))->text().remove(u'&'),
                 QStringLiteral("Abbrechen"));
        ikm::test::useLanguage(QStringLiteral("fr"));
        ikm::app::CNewTemplateUI wndFr(nullptr, QString(), QString(), QString(), {}, true);
        QCOMPARE(wndFr.findChild<QLabel*>(QStringLiteral("content_label"))->text(),
                 QStringLiteral("Nom :"));
    }
};

// QTEST_MAIN supplies main() with a QApplication, which the widget test needs.
QTEST_MAIN(TestLangsTranslator)
#include "TestLangsTranslator.moc"
