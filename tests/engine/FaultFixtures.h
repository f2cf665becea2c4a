#pragma once

#include "common/FileHash.h"

#include "engine/BatchJobs.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ikm::test {

// Writes an executable shell script; fails the current test on error.
void writeScript(const QString& path, const QByteArray& body);

// The real qpdf on PATH (the stand-ins hand most files on to it).
QString realQpdf();

// A scratch area for batch runs: sources in "in", outputs in "out", working
// copies in "tmp" and the template "T" in "templates". A heavy template
// adds an image layer of noise, so every output is some 100 KiB larger
// than its source.
class BatchScratch
{
public:
    explicit BatchScratch(int sourceCount, bool heavy = false);

    QString path(const QString& relative) const;
    QString in() const { return path(QStringLiteral("in")); }
    QString out() const { return path(QStringLiteral("out")); }
    QString tmp() const { return path(QStringLiteral("tmp")); }
    QString templates() const { return path(QStringLiteral("templates")); }

    // One job per source, outputs "<base>_wm.pdf" in out(), time limit 60 s.
    engine::BatchRequest request() const;

    // Adds "<in>/<name>" (a small two-page PDF) to the sources.
    QString addSource(const QString& name);

    const QStringList& sources() const { return m_sources; }

    // True when every source still has the bytes it had when added.
    ::testing::AssertionResult sourcesUnchanged() const;

    // Every entry of `folder` (hidden ones too), sorted.
    static QStringList entries(const QString& folder);

private:
    QTemporaryDir m_dir;
    QStringList m_sources;
    QHash<QString, QByteArray> m_hashes;
};

} // namespace ikm::test
