// Arbitrary bytes as a language catalogue (the chosen language's, the English
// fall-back's or both) and as config.ini; language id, locale and looked-up
// texts come from the input too.
#include "FuzzSupport.h"
#include "support/Langs.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>

using ikm::fuzz::check;
using ikm::fuzz::text;
using ikm::support::CLangs;

namespace {

// The part before '=' of the catalogue's first entry line, to look up a text it holds.
QString firstKey(const std::string& catalogue)
{
    const QString all = text(catalogue);
    for (const QString& line : all.split(u'\n')) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && !line.trimmed().startsWith(u'[')) {
            return line.left(eq);
        }
    }
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto mode = input.ConsumeIntegral<std::uint8_t>();
    const QString id = text(input.ConsumeRandomLengthString(16));
    const QString locale = text(input.ConsumeRandomLengthString(16));
    const QString section = text(input.ConsumeRandomLengthString(16));
    const QString key = text(input.ConsumeRandomLengthString(32));
    const std::string catalogue = input.ConsumeRemainingBytesAsString();

    // A fresh language folder per input, so files of earlier inputs do not linger.
    const QString folder = ikm::fuzz::scratchFolder() + QStringLiteral("/locales");
    QDir(folder).removeRecursively();
    check(QDir().mkpath(folder));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(catalogue.data());
    const bool plainId = !id.isEmpty() && !id.contains(u'/') && !id.contains(QChar(0));
    if ((mode & 1) && plainId) {
        ikm::fuzz::writeScratch(QStringLiteral("locales/") + id + QStringLiteral(".mo"), bytes,
                                catalogue.size());
    }
    if (mode & 2) {
        ikm::fuzz::writeScratch(QStringLiteral("locales/en.mo"), bytes, catalogue.size());
    }
    CLangs::setLangFolder(folder);
    CLangs::setProfileFolder(ikm::fuzz::scratchFolder());
    CLangs::setLocaleNameForTests(locale);
    CLangs::m_curLangID = (mode & 4) ? QStringLiteral("auto") : id;

    // Whatever the id, the catalogue read is one in the language folder.
    const QString file = CLangs::GetLangFile();
    check(QFileInfo(file).absolutePath() == QFileInfo(folder).absoluteFilePath());
    check(file.endsWith(QStringLiteral(".mo")));

    for (const QString& wanted : {key, firstKey(catalogue)}) {
        const QString translated = CLangs::IDS(wanted);
        check(!translated.isEmpty() || wanted.isEmpty());
        if (wanted.size() <= 2) {
            check(translated == wanted);
        }
        check(CLangs::GetTranslatedString(section, wanted).size() <= 5119);
    }

    QString name;
    const int found = CLangs::GetMetaOfIniFile(file, name);
    check((found == 1) == !name.isEmpty() && name.size() <= 254);

    // The chosen language survives a round through config.ini (the input's
    // bytes are the file at first), as long as it is storable at all.
    ikm::fuzz::writeScratch(QStringLiteral("config.ini"), bytes, catalogue.size());
    CLangs::SaveCurrentLangToConfig();
    if (!CLangs::m_curLangID.contains(u'\n') && !CLangs::m_curLangID.contains(u'\r')) {
        QString stored;
        CLangs::GetLastLangConfig(stored);
        check(stored == CLangs::m_curLangID.left(259));
    }
    CLangs::chooseAtStart();
    check(!CLangs::m_curLangID.isEmpty());
    return 0;
}
