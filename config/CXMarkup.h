#pragma once

#include <QString>

#include <memory>

namespace ikm::config {

// In-memory XML document with cursor navigation, used for every XML file the
// program reads or writes (layer and template files, the catalogue,
// preference.xml).
//
// Cursor model: a parent position (the element stepped into, none at the
// top level) and a main position (the current element among the parent's
// children, none right after a load or a step in). Element names compare
// case-sensitively. New elements are written one per line, CR LF line ends,
// no indentation; empty data gives "<Tag/>".
//
// Loading arbitrary bytes is safe: parse problems never stop parsing, the
// positions found so far stay usable.
class CXMarkup
{
public:
    CXMarkup();
    ~CXMarkup();
    CXMarkup(const CXMarkup&) = delete;
    CXMarkup& operator=(const CXMarkup&) = delete;

    // The declaration line every new file starts with, CR LF included.
    static QString declaration();

    // Replaces the text and parses it; false when it is not well formed.
    bool SetDoc(const QString& text);
    // The whole document text.
    QString GetDoc() const;

    // Reads a file (byte-order mark, declared encoding, else UTF-8 when
    // valid, else Windows-1252). False when the file cannot be read.
    bool Load(const QString& path);
    // Writes the document in its declared encoding (UTF-8 when none),
    // with a byte-order mark only when the loaded file had one. The file is
    // replaced atomically; false when it cannot be written.
    bool Save(const QString& path) const;

    bool FindElem(const QString& tagName);
    bool IntoElem();
    bool OutOfElem();
    QString GetData() const;
    bool SetData(const QString& data);
    bool SetData(int value);
    bool AddElem(const QString& tagName, const QString& data = QString());
    bool AddElem(const QString& tagName, int value);
    bool RemoveElem();

    // Name of the element at the main position; empty when there is none.
    QString GetTagName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ikm::config
