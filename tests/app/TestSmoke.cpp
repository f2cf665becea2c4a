#include "app/Ids.h"

#include <QIcon>
#include <QTest>

// The resources are linked into the GUI library and the icons load.
class TestSmoke : public QObject
{
    Q_OBJECT
private slots:
    void statusIconsLoad()
    {
        for (const char* name : {"ready", "doing", "ok", "failed", "inkmark"}) {
            const QIcon icon(QStringLiteral(":/resources/icons/%1.svg").arg(QLatin1String(name)));
            QVERIFY2(!icon.pixmap(16, 16).isNull(), name);
        }
    }
};

QTEST_MAIN(TestSmoke)
#include "TestSmoke.moc"
