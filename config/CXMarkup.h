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
    [[nodiscard]] bool Load(const QString& path);
    // Writes the document in its declared encoding (UTF-8 when none),
    // with a byte-order mark only when the loaded file had one; the mark, as
    // it decides how the file is read back, also decides the encoding then.
    // Characters a single-byte encoding lacks become character references.
    // The file is replaced atomically; false when it cannot be written.
    [[nodiscard]] bool Save(const QString& path) const;

    // Searches the parent's children forward from the one after the main
    // position; an empty name matches any element. A failed search keeps the
    // main position.
    bool FindElem(const QString& tagName);
    bool IntoElem();
    bool OutOfElem();
    // Character data of the main element (references and CDATA decoded);
    // empty when there is no main position or the element has child elements.
    QString GetData() const;
    // Value of the main element's attribute (references decoded); empty when
    // there is no main position or no such attribute. Names compare
    // case-sensitively; the first of repeated attributes counts.
    QString GetAttrib(const QString& name) const;
    // Replaces the main element's content with the escaped text; empty text
    // gives "<Tag/>".
    bool SetData(const QString& data);
    bool SetData(int value);
    // Adds after the main element (as the last child when there is none) and
    // makes it the main position. False for a name that is no valid tag name.
    // Elements left open by a damaged file are closed first, so the new one
    // becomes a sibling and not their child.
    bool AddElem(const QString& tagName, const QString& data = QString());
    bool AddElem(const QString& tagName, int value);
    // Removes the main element and the white space before it; the main
    // position moves to the previous sibling (none when it was the first).
    bool RemoveElem();

    // Name of the element at the main position; empty when there is none.
    QString GetTagName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ikm::config
