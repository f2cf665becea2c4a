#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace ikm::test {

// The messages of a log file's lines, without date and level; empty when the
// file cannot be read.
inline QStringList logMessages(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList messages;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // "<date> <time> - <LEVEL> <message> "
        const QString text = QString::fromUtf8(line).trimmed();
        const qsizetype dash = text.indexOf(QLatin1String(" - "));
        if (dash >= 0) {
            messages.append(text.mid(text.indexOf(QLatin1Char(' '), dash + 3) + 1));
        }
    }
    return messages;
}

} // namespace ikm::test
