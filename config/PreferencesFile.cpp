/*
 * Reads and writes the profile's preference.xml through CXMarkup, and the remembered values of
 * config.ini through IniFile. Every XML access goes through openPreferences, which loads the file
 * and steps into the Preferences root, so later FindElem calls search its children in file order.
 * The writers change only elements that already exist and then save the whole document back.
 * CreateDefPreferenceConf lays the elements out in the same order the readers search for them, and
 * xmlTextToInt turns every integer element's text into a number.
 */
#include "config/Preferences.h"

#include "config/CXMarkup.h"
#include "support/IniFile.h"

#include <QFileInfo>

#include <limits>

namespace ikm::config {

namespace {

const QString kRoot = QStringLiteral("Preferences");

// Loads preference.xml and steps into `Preferences`; false when either fails.
bool openPreferences(CXMarkup& xml, const QString& profileFolder)
{
    // Short-circuits, so FindElem runs only after a successful Load and IntoElem only after the
    // root was found.
    return xml.Load(preferencePath(profileFolder)) && xml.FindElem(kRoot) && xml.IntoElem();
}

// Turns the bool from Save into a Result whose reason names the path.
Result<> saved(const CXMarkup& xml, const QString& path)
{
    if (!xml.Save(path)) {
        return Result<>::failure(QStringLiteral("cannot write the preferences %1").arg(path));
    }
    return {};
}

// Each call builds a new IniFile for the path, so no state is kept between calls.
support::IniFile configIni(const QString& profileFolder)
{
    return support::IniFile(configIniPath(profileFolder));
}

} // namespace

QString preferencePath(const QString& profileFolder)
{
    return QStringLiteral("%1/preference.xml").arg(profileFolder);
}

QString configIniPath(const QString& profileFolder)
{
    return QStringLiteral("%1/config.ini").arg(profileFolder);
}

int xmlTextToInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Skips the space and the characters from tab to carriage return, the same leading white space
    // atoi accepts.
    while (i < n && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    // The limit is one past INT_MAX so that "-2147483648" still reaches INT_MIN exactly. Clamping
    // inside the loop keeps a long run of digits from overflowing: "99999999999" stops at
    // 2147483648, giving INT_MAX, or INT_MIN with a minus sign.
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > kLimit) {
            value = kLimit;
        }
    }
    if (negative) {
        value = -value;
    }
    // Only the positive side needs a cap, because the negated limit is exactly INT_MIN.
    if (value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

Result<> CreateDefPreferenceConf(const QString& profileFolder, const QString& personalFolder)
{
    const QString path = preferencePath(profileFolder);
    // An existing file is left as it is, even when it lacks some elements.
    if (QFileInfo::exists(path)) {
        return {};
    }
    CXMarkup xml;
    xml.SetDoc(CXMarkup::declaration());
    xml.AddElem(kRoot);
    xml.IntoElem();
    xml.AddElem(QStringLiteral("OutputFolderOpts"), 0);
    xml.AddElem(QStringLiteral("OutputFolderPath"), personalFolder);
    xml.AddElem(QStringLiteral("OutputFileNameOpts"), 1);
    xml.AddElem(QStringLiteral("OutputFileNameSuffix"), QStringLiteral("_new"));
    xml.AddElem(QStringLiteral("OutputFormat"), 0);
    xml.AddElem(QStringLiteral("JpegQuality"), 100);
    // OpenQuickStartDlg comes last, so the forward searches of GetConfFromXml and SaveConfigToXml
    // find every element in turn.
    xml.AddElem(QStringLiteral("OpenQuickStartDlg"), 0);
    xml.OutOfElem();
    return saved(xml, path);
}

void GetConfFromXml(const QString& profileFolder, Preferences& prefs)
{
    CXMarkup xml;
    if (!openPreferences(xml, profileFolder)) {
        return;
    }
    // One forward search in file order: an element standing before one read
    // earlier is not found, exactly as the writer lays the file out.
    const auto readInt = [&xml](const QString& tag, int& value) {
        if (xml.FindElem(tag)) {
            value = xmlTextToInt(xml.GetData());
        }
    };
    const auto readText = [&xml](const QString& tag, QString& value) {
        if (xml.FindElem(tag)) {
            value = xml.GetData();
        }
    };
    readInt(QStringLiteral("OutputFolderOpts"), prefs.OutputFolderOpts);
    readText(QStringLiteral("OutputFolderPath"), prefs.OutputFolderPath);
    readInt(QStringLiteral("OutputFileNameOpts"), prefs.OutputFileNameOpts);
    readText(QStringLiteral("OutputFileNameSuffix"), prefs.OutputFileNameSuffix);
    readInt(QStringLiteral("OutputFormat"), prefs.OutputFormat);
    readInt(QStringLiteral("JpegQuality"), prefs.JpegQuality);
}

bool SaveConfigToXml(const QString& profileFolder, const Preferences& values)
{
    const QString path = preferencePath(profileFolder);
    // A freshly created default file is then opened and edited like an existing one, so the values
    // passed in still overwrite the defaults.
    if (!QFileInfo::exists(path) &&
        !CreateDefPreferenceConf(profileFolder, values.OutputFolderPath)) {
        return false;
    }
    CXMarkup xml;
    if (!openPreferences(xml, profileFolder)) {
        return false;
    }
    // The generic lambda passes an int or a QString to the matching SetData. A missing element is
    // skipped without an error.
    const auto store = [&xml](const QString& tag, const auto& value) {
        if (xml.FindElem(tag)) {
            xml.SetData(value);
        }
    };
    store(QStringLiteral("OutputFolderOpts"), values.OutputFolderOpts);
    store(QStringLiteral("OutputFolderPath"), values.OutputFolderPath);
    store(QStringLiteral("OutputFileNameOpts"), values.OutputFileNameOpts);
    store(QStringLiteral("OutputFileNameSuffix"), values.OutputFileNameSuffix);
    store(QStringLiteral("OutputFormat"), values.OutputFormat);
    xml.OutOfElem();
    return xml.Save(path);
}

std::optional<int> readOpenQuickStartDlg(const QString& profileFolder)
{
    CXMarkup xml;
    if (!openPreferences(xml, profileFolder) ||
        !xml.FindElem(QStringLiteral("OpenQuickStartDlg"))) {
        return std::nullopt;
    }
    // The element's text is parsed like any integer, so empty text gives 0 rather than nullopt.
    return xmlTextToInt(xml.GetData());
}

Result<> storeOpenQuickStartDlg(const QString& profileFolder, bool dontShow)
{
    CXMarkup xml;
    if (!openPreferences(xml, profileFolder) ||
        !xml.FindElem(QStringLiteral("OpenQuickStartDlg"))) {
        return Result<>::failure(QStringLiteral("%1 has no OpenQuickStartDlg setting")
                                     .arg(preferencePath(profileFolder)));
    }
    // Stored as 1 or 0, which readOpenQuickStartDlg reads back with xmlTextToInt.
    xml.SetData(dontShow ? 1 : 0);
    return saved(xml, preferencePath(profileFolder));
}

int readSelectedTemplateIndex(const QString& profileFolder)
{
    // Gives 0 when config.ini or the key is missing.
    return configIni(profileFolder).readInt(kIniSectionGeneral, kIniKeyTemplate, 0);
}

bool storeSelectedTemplateIndex(const QString& profileFolder, int index)
{
    return configIni(profileFolder)
        .writeString(kIniSectionGeneral, kIniKeyTemplate, QString::number(index));
}

bool readLoadedEditTemplate(const QString& profileFolder)
{
    // Any nonzero number counts as true.
    return configIni(profileFolder).readInt(kIniSectionGeneral, kIniKeyLoadedEditTemplate, 0) != 0;
}

bool storeLoadedEditTemplate(const QString& profileFolder)
{
    // Only ever writes "1"; nothing in this file clears the flag again.
    return configIni(profileFolder)
        .writeString(kIniSectionGeneral, kIniKeyLoadedEditTemplate, QStringLiteral("1"));
}

} // namespace ikm::config
