#pragma once

#include "config/JobContext.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>

class QPDF;

namespace ikm::test {

// Writes `data` to `path`; fails the current test on error.
void writeBytes(const QString& path, const QByteArray& data);
// The whole file; empty when it cannot be read.
QByteArray readBytes(const QString& path);

// Opens `path` with libqpdf, lets `change` alter the document and writes it
// back uncompressed with a classic cross-reference table, so that byte-level
// damage can be aimed at objects and offsets afterwards. Without
// `uncompress` stream data is written as it is, so it may stay undecodable.
void rewritePdf(const QString& path, const std::function<void(QPDF&)>& change = {},
                bool uncompress = true);

// Every "nnnnnnnnnn ggggg n" entry of the last cross-reference table of
// `bytes` moved by `shift`.
void shiftXrefOffsets(QByteArray& bytes, int shift);

// One page (from 1) of `pdf` rasterised by pdftoppm at 72 dpi within the
// CropBox; `area` (in pixels) limits it to a part of a large page. Null on
// failure.
QImage rasterizePage(const QString& pdf, int pageNumber, const QRect& area = {});

// Number of pages of `pdf` as libqpdf reads it; -1 when it cannot be opened.
int pdfPageCount(const QString& pdf);

// A job drawing the one-layer template "Job" into "<root>/out", with its
// working copies in "<root>/tmp": the layer is a new layer's upright at the
// top-left corner, then as `set` changes it.
config::JobContext oneLayerJob(const QString& root,
                               const std::function<void(config::LayerSettings&)>& set);

// oneLayerJob drawing a filled blue "HH", 48 pixels high, at the top-left corner.
config::JobContext blueCornerJob(const QString& root);

// The blue pixels of `page` in the corner where blueCornerJob draws.
int blueCornerPixels(const QImage& page);

} // namespace ikm::test
