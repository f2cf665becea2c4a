#pragma once

#include "support/Result.h"

#include <QString>

namespace ikm::support {

// Profile folder: the override when set, else $INKMARK_PROFILE, else
// $XDG_DATA_HOME/Inkmark (~/.local/share/Inkmark), else "Profile" beside the
// program. Created (with parents) on every call.
QString GetAppDataFolder();
// Sets (or, with an empty path, clears) the profile-folder override
// (the CLI's --profile).
void setProfileFolderOverride(const QString& path);

// Documents folder + "/Inkmark", created on every call (fallback as above).
QString GetPersonalFolder();
// Sets (or, with an empty path, clears) the personal-folder override (tests).
void setPersonalFolderOverride(const QString& path);
// Folder of the program file; "." when unknown.
QString GetExePath();

// Where the program's read-only data lives (locales/, menus/, base.pdf):
// the program's own folder when it holds "locales" (the build tree, an
// unpacked archive), else the installed data folder relative to it
// ("<prefix>/bin/../share/inkmark") when that exists, else the program's
// folder. External tools are still looked up beside the program.
QString dataFolder();
// The same rule for a given program folder.
QString dataFolderFor(const QString& programFolder);

// "<profile>/templates"
QString templateFolderOf(const QString& profileFolder);

// The private temporary folder: $XDG_RUNTIME_DIR/inkmark, else
// <tmp>/inkmark-<uid>; created with mode 0700. Refused when it is a
// symbolic link, not a folder, or owned by another user. An existing folder
// of ours with a looser mode is set back to 0700.
Result<QString> privateTempFolder();
// "<private temp>/Inkmark": preview images. Not created here; empty when the
// private folder is refused, so callers must check before writing.
QString previewTempFolder();
// "<private temp>/Inkmark_orig": first-page images of sources (as above).
QString origPageTempFolder();
void DeleteTmpPreviewFolder();
void DeleteOrigPDFtoPngFolder();

// An external tool: "<program folder>/<besideProgram>" when it is an
// executable file, else `name` found on PATH; empty when neither exists.
QString findTool(const QString& besideProgram, const QString& name);

} // namespace ikm::support
