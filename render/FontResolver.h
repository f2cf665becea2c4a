#pragma once

#include "config/LayerSettings.h"

#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>

namespace ikm::render {

// The family used for a layer's face name, resolved as the desktop does
// through fontconfig's substitution rules: the face itself when installed,
// else its metric-compatible twin (Arial: Liberation Sans, Times New Roman:
// Liberation Serif, Courier New: Liberation Mono, Calibri: Carlito, Cambria:
// Caladea, Helvetica: Nimbus Sans or Liberation Sans). A face with neither
// is drawn as "Arial" (so as its twin), and only without that as the
// system's default sans-serif, so text keeps the widths Windows templates
// were made with. Thread-safe.
QString resolveFontFamily(const QString& faceName);

// A font at an exact size in pixels (one pixel = one point on PDF pages).
// Glyphs are laid out at a large size without hinting and scaled down, so
// small sizes keep their widths.
struct TextFont
{
    QFont layout;           // the font at the layout size
    double pixelSize = 0.0; // the size asked for
    double scale() const;   // pixelSize / layout size
};

// `weight` uses LOGFONT values (400 regular, 700 bold).
TextFont makeTextFont(const QString& family, double pixelSize, int weight = 400,
                      bool italic = false, bool underline = false, bool strikeOut = false);

// The font of a layer's description: family through resolveFontFamily,
// weight, italic, underline and strike-out as stored. A negative height -N
// is an em height of N pixels; a positive height is the cell height (ascent
// plus descent) as on Windows; 0 gives the Windows default of 16 pixels.
TextFont fontFromLogFont(const config::LogFont& font);

// Width = the string's advance, height = the font's line spacing.
QSizeF measureText(const TextFont& font, const QString& text);

// Glyph outlines of `text` (shaped) with the top-left corner of its layout
// box at `origin` (near/near alignment).
QPainterPath textPath(const TextFont& font, const QString& text, QPointF origin);

} // namespace ikm::render
