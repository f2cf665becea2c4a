// The checks every photographed window goes through find what they are for:
// a small window with one fault of each kind, and the same window sound.

#include "SupportShots.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A dialog-like window: a labelled entry and two buttons in a layout.
struct Window
{
    // Members are built in declaration order, so top exists first. The widgets below start without
    // a parent; the layout set on top reparents them, and top deletes them when the Window goes.
    QWidget top;
    QLabel* label = new QLabel(QStringLiteral("&Name:"));
    QLineEdit* edit = new QLineEdit;
    QPushButton* open = new QPushButton(QStringLiteral("&Open"));
    QPushButton* save = new QPushButton(QStringLiteral("&Save"));

    Window()
    {
        auto* form = new QFormLayout;
        label->setBuddy(edit);
        form->addRow(label, edit);
        auto* layout = new QVBoxLayout(&top);
        layout->addLayout(form);
        layout->addWidget(open);
        layout->addWidget(save);
        // The window is shown and exposed before any check, so its layout has given every widget
        // its final geometry.
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
    }
};

} // namespace

class TestLayoutChecks : public QObject
{
    Q_OBJECT
private slots:
    void soundWindowPasses()
    {
        Window w;
        QCOMPARE(ikm::test::layoutFaults(&w.top), QStringList());
        QCOMPARE(ikm::test::unnamedControls(&w.top), QStringList());
        QCOMPARE(ikm::test::mnemonicClashes(&w.top), QStringList());
    }

    void eachFaultIsFound_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("expected");
        // The fault column picks a branch of the switch below. The expected column is a piece of
        // the single finding the chosen check must report.
        QTest::newRow("button cut off") << 0 << "is smaller than its text needs";
        QTest::newRow("control outside the window") << 1 << "lies outside its parent";
        QTest::newRow("entry without a label") << 2 << "QLineEdit";
        QTest::newRow("Alt+O twice") << 3 << "Alt+o: &Open, &Options";
    }

    void eachFaultIsFound()
    {
        QFETCH(int, fault);
        QFETCH(QString, expected);
        Window w;
        QStringList found;
        switch (fault) {
        case 0:
            // A third of the hinted width leaves the text too little room. processEvents lets the
            // layout apply the fixed width before it is measured.
            w.open->setFixedWidth(w.open->sizeHint().width() / 3);
            QCoreApplication::processEvents();
            found = ikm::test::layoutFaults(&w.top);
            break;
        case 1: {
            auto* stray = new QPushButton(QStringLiteral("Stray"), &w.top);
            // The button starts 10 pixels from the right edge and is 80 wide, so 70 of its pixels
            // fall outside the window.
            stray->setGeometry(w.top.width() - 10, 0, 80, 30);
            stray->show();
            found = ikm::test::layoutFaults(&w.top);
            break;
        }
        case 2:
            // Without a buddy, the entry has no label that names it.
            w.label->setBuddy(nullptr);
            found = ikm::test::unnamedControls(&w.top);
            break;
        default:
            // Both buttons now take Alt+O, one from "&Open" and one from "&Options".
            w.save->setText(QStringLiteral("&Options"));
            found = ikm::test::mnemonicClashes(&w.top);
            break;
        }
        // Exactly one finding is required, so a check that reports extra faults also fails. On
        // failure, every finding is printed.
        QVERIFY2(found.size() == 1 && found.first().contains(expected),
                 qPrintable(found.join(u'\n')));
    }
};

QTEST_MAIN(TestLayoutChecks)
#include "TestLayoutChecks.moc"
