#pragma once

#include "support/Log.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ikm::test {

// A log in a temporary folder; lines() gives each line's message.
class ScopedLog
{
public:
    ScopedLog() { ikm::support::InitLog4cplus(m_dir.filePath(QStringLiteral("log.txt"))); }
    ~ScopedLog() { ikm::support::ShutdownLog4cplus(); }
    QStringList lines() const
    {
        QFile f(m_dir.filePath(QStringLiteral("log.txt")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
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

private:
    QTemporaryDir m_dir;
};

} // namespace ikm::test
