// Arbitrary bytes as an INI file: read entries named by the input, write one
// and read it back, and check that a write touches nothing but its entry.
#include "FuzzSupport.h"
#include "support/IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>

using ikm::fuzz::check;
using ikm::fuzz::text;
using ikm::support::IniFile;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "[+-]digits" short enough for an int: readInt must agree with the plain parse.
bool isPlainInt(const QString& value)
{
    const qsizetype start = value.startsWith(u'-') || value.startsWith(u'+') ? 1 : 0;
    if (value.size() == start || value.size() - start > 9) {
        return false;
    }
    for (qsizetype i = start; i < value.size(); ++i) {
        if (value.at(i) < u'0' || value.at(i) > u'9') {
            return false;
        }
    }
    return true;
}

bool sameEntry(const QString& section, const QString& key, const QString& otherSection,
               const QString& otherKey)
{
    return section.trimmed().compare(otherSection, Qt::CaseInsensitive) == 0 &&
           key.trimmed().compare(otherKey, Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto mode = input.ConsumeIntegral<std::uint8_t>();
    const QString section = text(input.ConsumeRandomLengthString(24));
    const QString key = text(input.ConsumeRandomLengthString(24));
    const QString value = text(input.ConsumeRandomLengthString(48));
    const std::string file = input.ConsumeRemainingBytesAsString();

    // Mostly the input as an existing file; sometimes a file (and folder) yet to be made.
    QString path;
    if (mode & 1) {
        path = ikm::fuzz::scratchFolder() + QStringLiteral("/new/config.ini");
        QDir(ikm::fuzz::scratchFolder() + QStringLiteral("/new")).removeRecursively();
    } else {
        path = ikm::fuzz::writeScratch(QStringLiteral("config.ini"),
                                       reinterpret_cast<const std::uint8_t*>(file.data()),
                                       file.size());
    }
    IniFile ini(path);

    // A missing entry gives the default, for strings and numbers alike. (Two
    // defaults: a file may hold either text, not both.)
    const QString missing = QStringLiteral("\x01missing");
    const QString other = QStringLiteral("\x02");
    const QString before = ini.readString(section, key, missing);
    const int number = ini.readInt(section, key, 77);
    if (before == missing && ini.readString(section, key, other) == other) {
        check(number == 77);
    } else if (isPlainInt(before)) {
        check(number == before.toInt());
    }
    const QString general =
        ini.readString(QStringLiteral("General"), QStringLiteral("lang"), missing);
    (void)ini.readInt(QStringLiteral("General"), QStringLiteral("Template"), -1);

    const QByteArray bytesBefore = contents(path);
    if (ini.writeString(section, key, value)) {
        check(ini.readString(section, key, missing) == value);
        // Other entries keep their values.
        if (!sameEntry(section, key, QStringLiteral("General"), QStringLiteral("lang"))) {
            check(ini.readString(QStringLiteral("General"), QStringLiteral("lang"), missing) ==
                  general);
        }
    } else {
        check(contents(path) == bytesBefore);
    }
    return 0;
}
