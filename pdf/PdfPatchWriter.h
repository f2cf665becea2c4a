#pragma once

#include <QFile>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class Pipeline;

namespace ikm::pdf {

// Writing a watermarked copy of a file that qpdf itself wrote (the working
// copy) without rewriting it: every object we did not change is copied byte
// for byte, changed objects are written anew, new objects are appended, and
// a fresh cross-reference table closes the file. Compared with QPDFWriter
// this reads no object we do not touch, so a large document costs a fraction
// of the time and memory.

// Where the objects of such a file are. Only a plain file qualifies: PDF 1.4
// header, one classic cross-reference table, no object streams, no
// encryption, not linearized, read without any repair.
struct PatchBase
{
    QString path;
    qint64 fileSize = 0;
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
};

// Whether `text`, starting at an object's "N G obj", holds a stream.
bool objectTextIsStream(const char* text, size_t size);

std::optional<PatchBase> inspectForPatching(QPDF& pdf, const QString& path);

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
// including a base file that no longer matches `base`.
void writePatched(const PatchBase& base, QPDF& pdf, const PatchWrite& what, Pipeline& out);

} // namespace ikm::pdf
