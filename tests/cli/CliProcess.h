#pragma once

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ikm::test {

// A PDF's bytes with its document ID, made fresh on every save, blanked:
// everything else of two runs' outputs must match.
inline QByteArray withoutId(const QByteArray& pdf)
{
    static const QRegularExpression id(
        QStringLiteral(R"(/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\])"));
    QString text = QString::fromLatin1(pdf);
    text.replace(id, QStringLiteral("/ID[]"));
    return text.toLatin1();
}

struct CliRun
{
    int exitCode = -1; // -1 also when the program crashed or hung
    QString out;
    QString err;
};

// Runs the built inkmark-cli with a private HOME, data, config, cache and
// runtime folder, so neither the user's profile nor their documents are touched.
class CliProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    QString profile() const { return m_home.filePath(QStringLiteral("profile")); }
    // The program's private temporary folder under the runtime folder below.
    QString privateTemp() const { return m_home.filePath(QStringLiteral("inkmark")); }

    // Starts inkmark-cli in `process` without waiting for it.
    void start(QProcess& process, const QStringList& arguments,
               const QString& envProfile = QString()) const
    {
        startIn(process, m_home.path(), arguments, envProfile);
    }

    // The same with `home` as the home, data, config and runtime folder: a
    // second user on the same machine.
    static void startIn(QProcess& process, const QString& home, const QStringList& arguments,
                        const QString& envProfile = QString())
    {
        const QDir homeDir(home);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), homeDir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), homeDir.filePath(QStringLiteral("cache")));
        // A runtime folder of our own keeps the private temporary files apart
        // and Qt from warning on stderr about a missing one.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        env.remove(QStringLiteral("INKMARK_PROFILE"));
        if (!envProfile.isEmpty()) {
            env.insert(QStringLiteral("INKMARK_PROFILE"), envProfile);
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home);
        process.start(QStringLiteral(IKM_BIN_DIR "/inkmark-cli"), arguments);
    }

    // Waits for a started process; exit code -1 when it crashed or hung.
    static CliRun finish(QProcess& process)
    {
        CliRun result;
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    CliRun run(const QStringList& arguments, const QString& envProfile = QString()) const
    {
        QProcess process;
        start(process, arguments, envProfile);
        return finish(process);
    }

    CliRun inProfile(QStringList arguments) const
    {
        arguments.prepend(profile());
        arguments.prepend(QStringLiteral("--profile"));
        return run(arguments);
    }

    QTemporaryDir m_home;
};

} // namespace ikm::test
