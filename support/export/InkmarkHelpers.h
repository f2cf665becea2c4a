#pragma once

// Path, string, file, process and system helpers exported by name from the
// shared library "libinkmark_helpers" for other programs. Plain C interface.
//
// Strings: `char*` texts are UTF-8 unless a name says "MB" (the system's
// locale encoding); `wchar_t*` texts are wide strings (UTF-32 on Linux).
// Ownership: every function that returns a `char*` or `wchar_t*` returns a
// new string allocated with malloc that the caller releases with
// InkmarkFreeString; NULL means failure (or a NULL argument). Functions that
// fill a caller's buffer take its capacity in elements, always terminate the
// text inside the buffer, and return 0 when the text did not fit.
// Paths use "/"; functions ending a folder path with a separator use "/".

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(_WIN32)
#define IKM_EXPORT __declspec(dllexport)
#else
#define IKM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Releases a string returned by any function of this library; NULL is fine.
IKM_EXPORT void InkmarkFreeString(void* text);

// Every occurrence of `oldText` replaced by `newText`, searching on after each
// inserted text. An empty `oldText` returns a copy of `text`.
IKM_EXPORT char* CPlusReplace(const char* text, const char* oldText, const char* newText);
IKM_EXPORT wchar_t* CPlusReplaceW(const wchar_t* text, const wchar_t* oldText,
                                  const wchar_t* newText);

// Leading / trailing spaces, line feeds, carriage returns and tabs removed.
IKM_EXPORT char* StringTrimLeft(const char* text);
IKM_EXPORT char* StringTrimRight(const char* text);

// Each of / \ * " ? : < > | replaced by "_".
IKM_EXPORT char* FilterCharactersForWindows(const char* text);
// 0 when the name holds one of \ / : ? < > | * ", else 1.
IKM_EXPORT int IsFileNameLegal(const char* name);

// 1 when the path names an existing file (a folder is not a file).
IKM_EXPORT int SD_FileExist(const char* path);
// Creates the folder and its parents; nonzero when it exists afterwards, 0
// when it cannot be created or the path holds no "/".
IKM_EXPORT int CreateAllDirectories(const wchar_t* path);
// Recursive delete that never follows symbolic links (a link is removed as a
// link). The flags and the name are accepted for compatibility and unused.
// 0 on success, else the errno value of the first failure.
IKM_EXPORT int SW_DeleteDirectory(const char* path, int flag1, int flag2, const char* name);
// Size in bytes of a readable file; -1 when it cannot be opened.
IKM_EXPORT int64_t FileSize(const char* path);

// Sends SIGTERM to the first process of the calling user (other than the
// caller) whose executable file name contains `name`; 1 when one was
// signalled, 0 when none matched. An empty name matches nothing.
IKM_EXPORT int KillProcess(const char* name);

// Total size and free space of the file system holding `path`, in MiB;
// both 0 when it cannot be queried.
IKM_EXPORT void getDriveTotalFreespace(const char* path, double* totalMiB, double* freeMiB);
// Local time as "%m/%d/%Y %H:%M:%S" into `buffer`; "" when the time cannot
// be converted or the buffer is too small.
IKM_EXPORT void time_t2string(time_t time, char* buffer, size_t capacity);

// Folder of the program file (of the calling process), ending in "/".
IKM_EXPORT char* GetAppPath(void);
// The system program folder ("/usr/bin").
IKM_EXPORT char* GetSysPath(void);
// The user's home folder.
IKM_EXPORT char* GetUserHomeDir(void);
// Application-data ($XDG_DATA_HOME) or documents folder + "/" + subFolder +
// "/", created.
IKM_EXPORT char* GetAppDataPath(const char* subFolder);
IKM_EXPORT char* GetPersonalFolder(const char* subFolder);

// Conversions into a caller's buffer; 1 on success, 0 when the input is NULL
// or the result does not fit.
IKM_EXPORT int UnicodeToUTF8(const wchar_t* text, char* buffer, size_t capacity);
IKM_EXPORT int UTF8ToUnicode(const char* text, wchar_t* buffer, size_t capacity);
IKM_EXPORT int UnicodeToMB(const wchar_t* text, char* buffer, size_t capacity);
IKM_EXPORT int MBToUnicode(const char* text, wchar_t* buffer, size_t capacity);
IKM_EXPORT int UTF8ToMB(const char* text, char* buffer, size_t capacity);
IKM_EXPORT int MBToUTF8(const char* text, char* buffer, size_t capacity);
// The same conversions returning new strings.
IKM_EXPORT char* unicodeToUTF8(const wchar_t* text);
IKM_EXPORT wchar_t* utf8ToUnicode(const char* text);
IKM_EXPORT char* unicodeToMb(const wchar_t* text);
IKM_EXPORT wchar_t* MbToUnicode(const char* text);

// Windows version queries; always 0 here.
IKM_EXPORT int is_xp_os(void);
IKM_EXPORT int is_vista_os(void);
IKM_EXPORT int is_win7_os(void);
IKM_EXPORT int is_win8_os(void);
IKM_EXPORT int is_vista_os_plus(void);
IKM_EXPORT int is_os_64bit(void);

#ifdef __cplusplus
}
#endif
