// Every text the desktop program shows through the catalogues is in every
// shipped catalogue: the texts given to IDS() in app/, the translatable
// texts of the .ui files and the menu files' item texts.

#include "pdf/Reasons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

namespace {

const QString kSource = QStringLiteral(IKM_SOURCE_DIR);

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The [STRING] section of a catalogue, first entry of a key winning as in
// the program.
QSet<QString> catalogueKeys(const QString& path)
{
    QSet<QString> keys;
    bool inStrings = false;
    const QStringList lines = readText(path).split(u'\n');
    for (QString line : lines) {
        line.remove(u'\r');
        if (line.startsWith(u'[')) {
            inStrings = line.trimmed().compare(QLatin1String("[STRING]"), Qt::CaseInsensitive) == 0;
        } else if (inStrings && line.contains(u'=')) {
            keys.insert(line.left(line.indexOf(u'=')));
        }
    }
    return keys;
}

// The value of a C++ string literal's body: the escapes the sources use.
QString unescape(const QString& body)
{
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == u'\\' && i + 1 < body.size()) {
            ++i;
            text.append(body[i] == u'n' ? QChar(u'\n') : body[i]);
        } else {
            text.append(body[i]);
        }
    }
    return text;
}

using Texts = QMap<QString, QString>; // text -> where it was found

// Literal arguments (adjacent literals joined) of IDS() and of the filter
// lines that pass theirs on to IDS().
void addCodeTexts(const QString& path, Texts& texts)
{
    static const QRegularExpression call(
        QStringLiteral(R"re(\b(?:IDS|filterLine)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)])re"));
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    const QString code = readText(path);
    for (const QRegularExpressionMatch& m : call.globalMatch(code)) {
        QString text;
        for (const QRegularExpressionMatch& part : literal.globalMatch(m.captured(1))) {
            text += unescape(part.captured(1));
        }
        texts.insert(text, QFileInfo(path).fileName());
    }
}

// <string> elements of a Designer file, except those marked notr.
void addUiTexts(const QString& path, Texts& texts)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("string") &&
            xml.attributes().value(QLatin1String("notr")) != QLatin1String("true")) {
            texts.insert(xml.readElementText(), QFileInfo(path).fileName());
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(path + QLatin1Char(' ') + xml.errorString()));
}

// Item texts of a menu file; the language items name each language in
// itself and stay as they are.
void addMenuTexts(const QString& path, Texts& texts)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("MenuElement") &&
            !xml.attributes()
                 .value(QLatin1String("name"))
                 .startsWith(QLatin1String("menu_lang_"))) {
            texts.insert(xml.attributes().value(QLatin1String("text")).toString(),
                         QFileInfo(path).fileName());
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(path + QLatin1Char(' ') + xml.errorString()));
}

// Every shipped catalogue but the English one, whose texts are the keys.
QStringList translatedCatalogues()
{
    QStringList paths;
    const QDir dir(kSource + QStringLiteral("/locales"));
    for (const QString& name : dir.entryList({QStringLiteral("*.mo")}, QDir::Files, QDir::Name)) {
        if (name != QLatin1String("en.mo")) {
            paths.append(dir.filePath(name));
        }
    }
    return paths;
}

QStringList files(const QString& folder, const QStringList& patterns)
{
    QStringList paths;
    const QDir dir(kSource + folder);
    for (const QString& name : dir.entryList(patterns, QDir::Files, QDir::Name)) {
        paths.append(dir.filePath(name));
    }
    return paths;
}

} // namespace

class TestCatalogues : public QObject
{
    Q_OBJECT
private slots:
    void everyShownTextIsInEveryCatalogue()
    {
        Texts texts;
        for (const QString& path : files(QStringLiteral("/app"), {QStringLiteral("*.cpp")})) {
            addCodeTexts(path, texts);
        }
        for (const QString& path : files(QStringLiteral("/app"), {QStringLiteral("*.ui")})) {
            addUiTexts(path, texts);
        }
        for (const QString& path : files(QStringLiteral("/app/menus"), {QStringLiteral("*.xml")})) {
            addMenuTexts(path, texts);
        }
        // The scan itself works: texts of each kind were found.
        for (const char* known : {"Preview Window", "Welcome to Inkmark", "Rename Template"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(known)), known);
        }

        const QStringList catalogues = translatedCatalogues();
        QVERIFY(!catalogues.isEmpty());
        QStringList missing;
        for (const QString& path : catalogues) {
            const QSet<QString> keys = catalogueKeys(path);
            for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
                // Texts of one or two characters are never looked up.
                if (it.key().size() > 2 && !keys.contains(it.key())) {
                    missing.append(QStringLiteral("%1 lacks \"%2\" (%3)")
                                       .arg(QFileInfo(path).fileName(), it.key(), it.value()));
                }
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
    }

    // The fixed reasons a failed file shows in the list, read in the
    // user's language.
    void reasonsAreInEveryCatalogue()
    {
        const QStringList reasons{
            ikm::pdf::reasonPasswordRequired(), ikm::pdf::reasonWrongPassword(),
            ikm::pdf::reasonDamaged(),          ikm::pdf::reasonNotPdf(),
            ikm::pdf::reasonPageUnreadable(),   ikm::pdf::reasonNoPages()};
        QStringList missing;
        for (const QString& path : translatedCatalogues()) {
            const QSet<QString> keys = catalogueKeys(path);
            for (const QString& reason : reasons) {
                if (!keys.contains(reason)) {
                    missing.append(QFileInfo(path).fileName() + QStringLiteral(" lacks ") + reason);
                }
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestCatalogues)
#include "TestCatalogues.moc"
