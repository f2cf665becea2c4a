#pragma once

#include "support/Result.h"

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace ikm::support {

// Completes a QSaveFile: flushes Qt's buffer and syncs to disk while the
// file can still be dropped, then renames it into place. QSaveFile::commit()
// alone misses a failure of the last buffered write (a full disk, a file
// size limit) and would rename a cut-off file over the destination. On any
// failure the temporary file is removed and the destination is untouched.
// The reason reads "could not write the <what>: <system error>".
Result<void> commitSaveFile(QSaveFile& file, const QString& what = QStringLiteral("file"));

// Writes `data` to `path` through a temporary file in the same folder that
// replaces `path` only when complete.
Result<void> writeFileAtomically(const QString& path, const QByteArray& data);

} // namespace ikm::support
