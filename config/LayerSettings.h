#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace ikm::config {

// Byte-compatible twin of the Windows LOGFONTW record (92 bytes, little
// endian), so the comma-separated font text of layer files round-trips
// byte for byte.
struct LogFont
{
    std::int32_t lfHeight = 0;
    std::int32_t lfWidth = 0;
    std::int32_t lfEscapement = 0;
    std::int32_t lfOrientation = 0;
    std::int32_t lfWeight = 0;
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 0;
    std::uint8_t lfOutPrecision = 0;
    std::uint8_t lfClipPrecision = 0;
    std::uint8_t lfQuality = 0;
    std::uint8_t lfPitchAndFamily = 0;
    std::array<char16_t, 32> lfFaceName{};

    static constexpr int kSize = 92;
    std::array<std::uint8_t, kSize> toBytes() const;
    // Replaces this record's bytes with `bytes` (exactly kSize of them).
    void fromBytes(const std::array<std::uint8_t, kSize>& bytes);

    QString faceName() const;
    void setFaceName(const QString& name);

    friend bool operator==(const LogFont&, const LogFont&) = default;
};

// Fills `font` with the default: height -30, weight 400, pitch-and-family 34,
// face "Tahoma", everything else 0.
void DefaultLogFont(LogFont& font);

// Anchor codes of `Location` and `ImageLocation`, in reading order.
enum AnchorPosition : int {
    TopLeft = 0,
    TopCenter = 1,
    TopRight = 2,
    CenterLeft = 3,
    CenterCenter = 4,
    CenterRight = 5,
    BottomLeft = 6,
    BottomCenter = 7,
    BottomRight = 8,
};

// Every setting of one layer, named after the layer file's elements.
// Colours are COLORREF values: red in the low byte, then green, then blue.
struct LayerSettings
{
    // Text part
    QString textContent;
    LogFont Font;
    int FontPointSize = 0;
    int BAutoFontSize = 0;
    int AutoFontSizePercent = 0;
    int Location = 0;
    int OffsetH = 0;
    int OffsetV = 0;
    int Rotation = 0;
    int Transparency = 0;
    int BAddShadow = 0;
    int ShadowH = 0;
    int ShadowV = 0;
    int ShadowBR = 0;
    int ShadowAlpha = 0;
    std::uint32_t ShadowColor = 0;
    int BFillText = 0;
    std::uint32_t TextColor = 0;
    int BDrawEdge = 0;
    std::uint32_t EdgeColor = 0;
    int EdgeLineThickness = 0;
    int EdgeAlpha = 0;
    int B3DText = 0;
    std::uint32_t TDTextColor = 0;
    int TDTextOffset = 0;
    int TDTextPos = 0;
    int BGradientText = 0;
    std::uint32_t GradientBeginColor = 0;
    std::uint32_t GradientEndColor = 0;
    int BCoverImage = 0;
    int coverImgMethod = 0;
    int ScaleTextWT = 0;

    // Image part
    QString ImagePathName;
    int ImgSizePercent = 0;
    int ImageLocation = 0;
    int ImageOffsetH = 0;
    int ImageOffsetV = 0;
    int ImageRotation = 0;
    int ImageTransparency = 0;
    int ImageWidth = 0;
    int ImageHeight = 0;
    int ScaleImgWT = 0;

    // The editor's copy before any file is read: zeros, except these three.
    static LayerSettings editorStart()
    {
        LayerSettings s;
        s.AutoFontSizePercent = 50;
        s.ScaleTextWT = 1;
        s.ImgSizePercent = 100;
        return s;
    }

    friend bool operator==(const LayerSettings&, const LayerSettings&) = default;
};

// COLORREF channel helpers.
constexpr int colorRed(std::uint32_t c) { return int(c & 0xFF); }
constexpr int colorGreen(std::uint32_t c) { return int((c >> 8) & 0xFF); }
constexpr int colorBlue(std::uint32_t c) { return int((c >> 16) & 0xFF); }

} // namespace ikm::config
