#include "support/IniFile.h"

#include "support/AtomicFile.h"
#include "support/TextDecoding.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace ikm::support {

namespace {

// One writer at a time inside the process: a write reads the file, changes one
// line and replaces the file, so two concurrent writes would lose one change.
std::mutex& writeMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct Content
{
    QStringList lines;
    QString lineEnd = QStringLiteral("\n");
};

// Decoded text as a write will store it, so that a write leaves the other
// entries as they were read: the UTF-16 decoder passes unpaired surrogates
// through, which UTF-8 cannot hold, and a byte order mark left over after the
// first would be taken for the written file's own mark.
QString cleaned(QString text)
{
    qsizetype marks = 0;
    while (marks < text.size() && text.at(marks) == QChar::ByteOrderMark) {
        ++marks;
    }
    text.remove(0, marks);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

std::optional<Content> load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString text = cleaned(decodeText(file.readAll()));
    Content content;
    if (text.contains(QLatin1String("\r\n"))) {
        content.lineEnd = QStringLiteral("\r\n");
    }
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    content.lines = normalised.split(QLatin1Char('\n'));
    // A final line end yields one empty tail entry; it is re-added on write.
    if (!content.lines.isEmpty() && content.lines.constLast().isEmpty()) {
        content.lines.removeLast();
    }
    return content;
}

// "[name]" gives "name"; anything else is not a section header.
std::optional<QString> sectionName(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('['))) {
        return std::nullopt;
    }
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    const qsizetype end = close < 0 ? trimmed.size() : close;
    return trimmed.mid(1, end - 1).trimmed();
}

bool isComment(const QString& line)
{
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(QLatin1Char(';'));
}

// Index of the section header line, or -1.
qsizetype findSection(const QStringList& lines, const QString& section)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines.at(i));
        if (name && name->compare(section, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// The key's line within the section starting after `header`, or -1; `end`
// receives the index after the section's last line.
qsizetype findKey(const QStringList& lines, qsizetype header, const QString& key, qsizetype* end)
{
    qsizetype found = -1;
    qsizetype i = header + 1;
    for (; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (sectionName(line)) {
            break;
        }
        if (found >= 0 || isComment(line)) {
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue;
        }
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            found = i;
        }
    }
    if (end != nullptr) {
        *end = i;
    }
    return found;
}

std::optional<QString> lookupIn(const Content* content, const QString& section, const QString& key)
{
    if (content == nullptr) {
        return std::nullopt;
    }
    const QString wantedKey = key.trimmed();
    const qsizetype header = findSection(content->lines, section.trimmed());
    if (header < 0) {
        return std::nullopt;
    }
    const qsizetype at = findKey(content->lines, header, wantedKey, nullptr);
    if (at < 0) {
        return std::nullopt;
    }
    const QString& line = content->lines.at(at);
    QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first) {
            value = value.mid(1, value.size() - 2);
        }
    }
    return value;
}

std::optional<QString> lookup(const QString& path, const QString& section, const QString& key)
{
    const auto content = load(path);
    return lookupIn(content ? &*content : nullptr, section, key);
}

// Parsed files of readStringCached, with what identified their version.
struct CachedFile
{
    QDateTime modified;
    qint64 size = -1;
    std::shared_ptr<const Content> content; // null: the file could not be read
};

std::shared_ptr<const Content> cachedContent(const QString& path)
{
    static std::mutex mutex;
    static QHash<QString, CachedFile> cache;
    const QFileInfo info(path);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it == cache.end() || it->modified != modified || it->size != size) {
        auto loaded = load(path);
        CachedFile entry{modified, size,
                         loaded ? std::make_shared<const Content>(std::move(*loaded)) : nullptr};
        it = cache.insert(path, std::move(entry));
    }
    return it->content;
}

// Reading trims the value and strips one pair of surrounding quotes; a value
// that either would change gets quotes of its own, so it reads back as written.
QString storedValue(const QString& value)
{
    const bool quoted = value.size() >= 2 &&
                        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                        value.back() == value.front();
    if (quoted || value.trimmed().size() != value.size()) {
        return QLatin1Char('"') + value + QLatin1Char('"');
    }
    return value;
}

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const
{
    return lookup(m_path, section, key).value_or(defaultValue);
}

QString IniFile::readStringCached(const QString& section, const QString& key,
                                  const QString& defaultValue) const
{
    const std::shared_ptr<const Content> content = cachedContent(m_path);
    return lookupIn(content.get(), section, key).value_or(defaultValue);
}

int IniFile::readInt(const QString& section, const QString& key, int defaultValue) const
{
    const auto value = lookup(m_path, section, key);
    if (!value) {
        return defaultValue;
    }
    qsizetype i = 0;
    bool negative = false;
    if (i < value->size() &&
        (value->at(i) == QLatin1Char('-') || value->at(i) == QLatin1Char('+'))) {
        negative = value->at(i) == QLatin1Char('-');
        ++i;
    }
    // Saturate instead of overflowing on absurdly long digit runs.
    qint64 number = 0;
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    for (; i < value->size(); ++i) {
        const QChar c = value->at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            break;
        }
        number = std::min(number * 10 + (c.unicode() - u'0'), limit);
    }
    if (negative) {
        return int(std::max(-number, qint64(std::numeric_limits<int>::min())));
    }
    return int(std::min(number, qint64(std::numeric_limits<int>::max())));
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QString sectionText = section.trimmed();
    const QString keyText = key.trimmed();
    // A line break, a '=' in a key or a ']' in a section name would change the
    // file's structure (planting other keys or sections); refuse them.
    if (sectionText.isEmpty() || keyText.isEmpty() || hasLineBreak(sectionText) ||
        hasLineBreak(keyText) || hasLineBreak(value) || sectionText.contains(QLatin1Char(']')) ||
        keyText.contains(QLatin1Char('=')) || keyText.startsWith(QLatin1Char('[')) ||
        keyText.startsWith(QLatin1Char(';'))) {
        return false;
    }

    std::lock_guard lock(writeMutex());
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        return false;
    }
    Content content;
    if (info.exists()) {
        auto loaded = load(m_path);
        if (!loaded) {
            return false;
        }
        content = std::move(*loaded);
    }

    const QString entry = keyText + QLatin1Char('=') + storedValue(value);
    QStringList& lines = content.lines;
    const qsizetype header = findSection(lines, sectionText);
    if (header < 0) {
        lines.append(QLatin1Char('[') + sectionText + QLatin1Char(']'));
        lines.append(entry);
    } else {
        qsizetype end = 0;
        const qsizetype at = findKey(lines, header, keyText, &end);
        if (at >= 0) {
            lines[at] = entry;
        } else {
            // After the section's last non-blank line, so blank separators stay.
            qsizetype insertAt = end;
            while (insertAt > header + 1 && lines.at(insertAt - 1).trimmed().isEmpty()) {
                --insertAt;
            }
            lines.insert(insertAt, entry);
        }
    }

    const QString text = lines.join(content.lineEnd) + content.lineEnd;
    return writeFileAtomically(m_path, text.toUtf8()).ok();
}

} // namespace ikm::support
