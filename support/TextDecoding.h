#pragma once

#include <QByteArray>
#include <QString>

namespace ikm::support {

// How the text files we read (settings, catalogues, XML) were written by
// the tools of their time: a byte-order mark, else UTF-8 when the bytes are
// valid UTF-8, else Windows-1252.

enum class ByteOrderMark { None, Utf8, Utf16LE, Utf16BE };

// The mark `bytes` start with; None when there is none.
ByteOrderMark byteOrderMarkOf(const QByteArray& bytes);
// How many bytes the mark takes.
qsizetype byteOrderMarkSize(ByteOrderMark mark);

// Text after a byte-order mark, in the mark's encoding; without a mark,
// decodeUtf8OrWindows1252.
QString decodeText(const QByteArray& bytes);
// UTF-8 when valid, else Windows-1252.
QString decodeUtf8OrWindows1252(const QByteArray& bytes);

// Windows-1252; the five unassigned bytes map to the C1 control of the same
// value, as Windows does, so every byte survives a round trip.
QString decodeWindows1252(const QByteArray& bytes);
// The Windows-1252 byte of `c`; -1 when the encoding lacks it.
int windows1252Byte(char16_t c);

// UTF-16 code units as they stand (unpaired surrogates included); an odd
// last byte becomes U+FFFD.
QString decodeUtf16(const QByteArray& bytes, bool bigEndian);

} // namespace ikm::support
