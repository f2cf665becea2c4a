/*
 * Converts LogFont records to and from their 92-byte little-endian form, and reads or sets the
 * face name as text. toBytes and fromBytes use the same fixed offsets, so a record turned into
 * bytes and read back compares equal. faceName stops at the first zero unit, and setFaceName
 * always leaves at least one zero at the end. DefaultLogFont builds its record from a zeroed
 * LogFont.
 */
#include "config/LayerSettings.h"

#include <cstring>

namespace ikm::config {

namespace {

// Stores v least significant byte first. Going through uint32 keeps negative values as their
// two's-complement bytes, so -30 becomes E2 FF FF FF.
void putInt32(std::uint8_t* out, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
}

// Inverse of putInt32: the bytes are assembled unsigned and cast back, so FF FF FF FF reads as -1.
std::int32_t getInt32(const std::uint8_t* in)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        u |= std::uint32_t(in[i]) << (8 * i);
    }
    return static_cast<std::int32_t>(u);
}

} // namespace

std::array<std::uint8_t, LogFont::kSize> LogFont::toBytes() const
{
    std::array<std::uint8_t, kSize> b{};
    putInt32(&b[0], lfHeight);
    putInt32(&b[4], lfWidth);
    putInt32(&b[8], lfEscapement);
    putInt32(&b[12], lfOrientation);
    putInt32(&b[16], lfWeight);
    b[20] = lfItalic;
    b[21] = lfUnderline;
    b[22] = lfStrikeOut;
    b[23] = lfCharSet;
    b[24] = lfOutPrecision;
    b[25] = lfClipPrecision;
    b[26] = lfQuality;
    b[27] = lfPitchAndFamily;
    // Each UTF-16 unit of the face takes two bytes, low byte first, from offset 28. The 32 units
    // fill bytes 28 to 91, the last byte of the record.
    for (std::size_t i = 0; i < lfFaceName.size(); ++i) {
        b[28 + 2 * i] = static_cast<std::uint8_t>(lfFaceName[i] & 0xFF);
        b[29 + 2 * i] = static_cast<std::uint8_t>(lfFaceName[i] >> 8);
    }
    return b;
}

void LogFont::fromBytes(const std::array<std::uint8_t, kSize>& b)
{
    lfHeight = getInt32(&b[0]);
    lfWidth = getInt32(&b[4]);
    lfEscapement = getInt32(&b[8]);
    lfOrientation = getInt32(&b[12]);
    lfWeight = getInt32(&b[16]);
    lfItalic = b[20];
    lfUnderline = b[21];
    lfStrikeOut = b[22];
    lfCharSet = b[23];
    lfOutPrecision = b[24];
    lfClipPrecision = b[25];
    lfQuality = b[26];
    lfPitchAndFamily = b[27];
    for (std::size_t i = 0; i < lfFaceName.size(); ++i) {
        lfFaceName[i] = static_cast<char16_t>(b[28 + 2 * i] | (b[29 + 2 * i] << 8));
    }
}

QString LogFont::faceName() const
{
    std::size_t n = 0;
    // A face that fills all 32 units without a zero is read whole.
    while (n < lfFaceName.size() && lfFaceName[n] != 0) {
        ++n;
    }
    return QString::fromUtf16(lfFaceName.data(), qsizetype(n));
}

void LogFont::setFaceName(const QString& name)
{
    // Clearing first leaves no characters of an older, longer name behind the new one.
    lfFaceName.fill(0);
    // Room for the terminating zero, as in the Windows record.
    const qsizetype n = qMin<qsizetype>(name.size(), qsizetype(lfFaceName.size()) - 1);
    for (qsizetype i = 0; i < n; ++i) {
        // Only the first 31 characters are kept, so a 40-character name loses its last 9.
        lfFaceName[std::size_t(i)] = name.at(i).unicode();
    }
}

void DefaultLogFont(LogFont& font)
{
    // Starting from a zeroed record gives every field not set below the value 0.
    font = LogFont{};
    font.lfHeight = -30;
    font.lfWeight = 400;
    font.lfPitchAndFamily = 34;
    font.setFaceName(QStringLiteral("Tahoma"));
}

} // namespace ikm::config
