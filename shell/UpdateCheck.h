#pragma once

#include <QObject>
#include <QString>

namespace ikm::shell {

struct ProductVersion
{
    int major = 0;
    int minor = 0;
    int build = 0;
};

// The running program's version (the CMake project version).
ProductVersion GetProductVersion();

// True when `server` is newer than `running`: major, then minor, then build.
bool isNewerVersion(const ProductVersion& server, const ProductVersion& running);

// The version file's address: $INKMARK_UPDATE_URL when set, else the
// address the program was built with (empty: no check at all).
QString versionFileUrl(const QString& builtInUrl);

// One check of the version file "ikm_version.ini" (INI, section "Gerneral",
// keys "major_version", "minor_version", "build"). Downloads it into a local
// copy, compares, and emits exactly one signal or none: a check started at
// start-up reports only a newer version; one the user started also reports
// the latest version and failures. Runs on the event loop of the thread
// that owns it (Qt Network), never blocking it.
class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    UpdateCheck(QString url, QString localCopyPath, ProductVersion running,
                QObject* parent = nullptr);

    // Starts a check; a check still running is abandoned.
    void start(bool userStarted);

signals:
    void newVersion(int major, int minor, int build);
    void noNewVersion(int major, int minor, int build);
    void checkFailed();
};

} // namespace ikm::shell
