/*
 * Detects a leading byte-order mark and decodes text by it, falling back to UTF-8 and then
 * Windows-1252. decodeText strips the mark's bytes using byteOrderMarkSize and dispatches on the
 * mark. Without a mark it tries a stateless UTF-8 decoder and, on any error, maps every byte
 * through decodeWindows1252. windows1252Byte is the reverse lookup over the same table.
 */
#include "support/TextDecoding.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>

namespace ikm::support {

namespace {

// 0x80..0x9F of Windows-1252.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

ByteOrderMark byteOrderMarkOf(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return ByteOrderMark::Utf8;
    }
    if (bytes.startsWith("\xFF\xFE")) {
        return ByteOrderMark::Utf16LE;
    }
    if (bytes.startsWith("\xFE\xFF")) {
        return ByteOrderMark::Utf16BE;
    }
    return ByteOrderMark::None;
}

qsizetype byteOrderMarkSize(ByteOrderMark mark)
{
    switch (mark) {
    case ByteOrderMark::Utf8:
        return 3;
    case ByteOrderMark::Utf16LE:
    case ByteOrderMark::Utf16BE:
        return 2;
    case ByteOrderMark::None:
        break;
    }
    return 0;
}

QString decodeText(const QByteArray& bytes)
{
    const ByteOrderMark mark = byteOrderMarkOf(bytes);
    const QByteArray rest = bytes.mid(byteOrderMarkSize(mark));
    switch (mark) {
    case ByteOrderMark::Utf8:
        return QString::fromUtf8(rest);
    case ByteOrderMark::Utf16LE:
        return decodeUtf16(rest, false);
    case ByteOrderMark::Utf16BE:
        return decodeUtf16(rest, true);
    case ByteOrderMark::None:
        break;
    }
    // No mark was found, so nothing was stripped and the whole input is passed on.
    return decodeUtf8OrWindows1252(bytes);
}

QString decodeUtf8OrWindows1252(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // One invalid sequence anywhere discards the UTF-8 result and decodes all bytes again, so a
    // text is never half in one encoding and half in the other.
    return utf8.hasError() ? decodeWindows1252(bytes) : text;
}

QString decodeWindows1252(const QByteArray& bytes)
{
    // One output character per input byte, so index i fills the string exactly; bytes outside
    // 0x80..0x9F become the code point of the same value.
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = std::uint8_t(bytes[i]);
        out[i] = (b >= 0x80 && b < 0xA0) ? QChar(kWindows1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

int windows1252Byte(char16_t c)
{
    // ASCII and 0xA0..0xFF have code points equal to their byte; only the remaining characters
    // need the table search.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return int(c);
    }
    const auto it = std::find(kWindows1252High.begin(), kWindows1252High.end(), c);
    // The table index plus 0x80 is the byte; a character found in neither range nor the table
    // gives -1.
    return it == kWindows1252High.end() ? -1 : 0x80 + int(it - kWindows1252High.begin());
}

QString decodeUtf16(const QByteArray& bytes, bool bigEndian)
{
    QString out;
    out.reserve(bytes.size() / 2 + 1);
    qsizetype i = 0;
    // Two bytes per code unit, and bigEndian swaps which one is high. Example: bytes 0x41 0x00
    // give U+0041 read little-endian but U+4100 read big-endian.
    for (; i + 1 < bytes.size(); i += 2) {
        const auto lo = std::uint8_t(bytes[bigEndian ? i + 1 : i]);
        const auto hi = std::uint8_t(bytes[bigEndian ? i : i + 1]);
        out += QChar(char16_t(lo | (hi << 8)));
    }
    // With an odd byte count the loop stops one short, leaving a lone trailing byte.
    if (i < bytes.size()) {
        out += QChar(QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace ikm::support
