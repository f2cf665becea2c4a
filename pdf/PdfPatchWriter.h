#pragma once

#include <QFile>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class Buffer;
class Pipeline;

namespace ikm::pdf {

// Writing a watermarked copy of a file that qpdf itself wrote (the working
// copy) without rewriting it: every object we did not change is copied byte
// for byte, changed objects are written anew, new objects are appended, and
// a fresh cross-reference table closes the file. Compared with QPDFWriter
// this reads no object we do not touch, so a large document costs a fraction
// of the time and memory.

// What identifies the bytes of a file: a file replaced, rewritten or cut
// short since shows another stamp.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of an open file; size -1 when it cannot be read.
FileStamp stampOf(int fd);

// Thrown while patching when the base file no longer holds the bytes it was
// read from.
class BaseFileChanged : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where the objects of such a file are. Only a plain file qualifies: PDF 1.4
// header, one classic cross-reference table, no object streams, no
// encryption, not linearized, read without any repair, and every object
// where the table says, from its "N G obj" to its "endobj".
struct PatchBase
{
    QString path;
    qint64 fileSize = 0;
    FileStamp stamp;
    // Written instead of the file's bytes before its first object, when set.
    std::string header;
    // How the file is named when it changed under us.
    std::string role = "the working copy";
    qint64 xrefOffset = 0;
    // The first object number free for new objects.
    int nextObject = 0;
    // Every object with its offset, in file order.
    std::vector<std::pair<qint64, QPDFObjGen>> objects;
    // Offsets by object number (-1: none), for looking objects up.
    std::vector<qint64> offsetByNumber;
    std::shared_ptr<QFile> file; // open for looking

    // True when the file shows object `og` to be a stream, read straight
    // from its bytes so that qpdf need not load it. False when it is not or
    // when its dictionary is too unusual to tell: ask qpdf then.
    bool plainlyStream(QPDFObjGen og) const;

    // The dictionary and raw data of stream `og` read from the file's bytes,
    // when its dictionary holds no reference and its data ends at
    // "endstream" where the direct /Length says. False when anything is less
    // plain: ask qpdf then.
    bool plainStream(QPDFObjGen og, QPDFObjectHandle& dict, std::string& data) const;
    // The same with the data read straight into a buffer of its own.
    bool plainStream(QPDFObjGen og, QPDFObjectHandle& dict, std::shared_ptr<Buffer>& data) const;
};

// Whether `text`, starting at an object's "N G obj", holds a stream.
bool objectTextIsStream(const char* text, size_t size);

// Where the dictionary of that stream starts and its data starts (after
// "stream" and its end of line); nullopt when `text` holds no stream.
std::optional<std::pair<size_t, size_t>> streamTextBounds(const char* text, size_t size);

// How inspectForPatching judges a file.
struct PatchRules
{
    // Any "%PDF-x.y" header qualifies and the patch is written with a PDF 1.4
    // header of its own (a source opened directly); otherwise the file must
    // claim 1.4 itself, as qpdf's working copy does.
    bool anyVersion = false;
    // The file qpdf read, when known: another one under `path` (replaced
    // since) does not qualify.
    std::optional<FileStamp> readFrom;
    std::string role = "the working copy";
};

std::optional<PatchBase> inspectForPatching(QPDF& pdf, const QString& path,
                                            const PatchRules& rules = {});

// An empty document whose new objects are numbered from `firstNumber` on, so
// they can be written beside the base file's objects without renumbering.
std::unique_ptr<QPDF> makeNewObjectStore(int firstNumber);

struct PatchWrite
{
    // Base objects whose content changed; all others are copied.
    const std::set<QPDFObjGen>* changed = nullptr;
    // Holds the new objects, numbered from base.nextObject.
    QPDF* newObjects = nullptr;
    // The second /ID from the output's bytes instead of at random.
    bool deterministicId = false;
};

// Writes the patched file to `out`; throws std::exception on any failure,
// BaseFileChanged when the base file no longer matches `base`.
void writePatched(const PatchBase& base, QPDF& pdf, const PatchWrite& what, Pipeline& out);

} // namespace ikm::pdf
