#pragma once

#include "common/LogLines.h"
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
        const QString path = m_dir.filePath(QStringLiteral("log.txt"));
        EXPECT_TRUE(QFile::exists(path));
        return logMessages(path);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace ikm::test
