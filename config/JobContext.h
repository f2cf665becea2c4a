#pragma once

#include "config/LayerSettings.h"
#include "config/Preferences.h"

#include <QString>

#include <atomic>
#include <functional>

namespace ikm::config {

// How long one qpdf run may take before it is ended.
inline constexpr int kQpdfTimeoutMs = 10 * 60 * 1000;

// Everything one watermarking call (a PDF job or a raster preview) reads and
// writes. No two calls share a context, so they may run at the same time.
struct JobContext
{
    Preferences prefs;            // snapshot taken before the run
    QString templateFolder;       // "<profile>/templates"
    QString templateName;         // bare name of the template to draw
    LayerSettings layer;          // the renderer's copy, filled per layer
    double imageScaleFactor = 1.0;
    double dpiY = 96.0;           // vertical screen resolution for font sizes

    QString tempFolder;           // private temporary folder (mode 0700)
    QString jobTag;               // unique per job; part of every temporary name
    QString workingCopyPath;      // the qpdf working copy of the source
    QString outputPath;           // full path of the saved output
    QString reason;               // one-line reason of the last failure
    QString password;             // opens sources that need one; empty: none given
    bool workingCopyRepaired = false; // qpdf had to repair the source

    int qpdfTimeoutMs = kQpdfTimeoutMs;
    // Measure the source's pages on a second thread while qpdf makes the
    // working copy. Pays off only when a processor core would otherwise idle:
    // a batch that keeps every core busy turns it off.
    bool measureAhead = true;
    // Observed (never consumed) by long steps such as qpdf: a set flag ends
    // the step early. May be null.
    const std::atomic<bool>* stopRequested = nullptr;
    // A sound source (read without warnings, not encrypted, a classic
    // cross-reference table, no object streams, not linearized) is
    // watermarked straight from its own bytes; this sends every source
    // through the qpdf working copy instead, as tests comparing the two do.
    bool forceWorkingCopy = false;
    // Test hook: called after the pages are drawn, just before the output is
    // written. May be empty.
    std::function<void()> beforeSave;
};

} // namespace ikm::config
