/*
 * Builds the batch scratch area: the constructor creates the four folders, writes a one-layer
 * template named T, and adds the requested number of sources. A SHA-256 of each source is stored
 * as it is added, which sourcesUnchanged later compares against. request points a BatchRequest at
 * those folders with one job at a time.
 */
#include "engine/FaultFixtures.h"

#include "config/LayerFiles.h"
#include "engine/PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace ikm::test {

void writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Prepends the shell line and appends a trailing newline to the body.
    file.write("#!/bin/sh\n" + body + '\n');
    file.close();
    // Only the owner may read, write and execute the script.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString realQpdf()
{
    return QStandardPaths::findExecutable(QStringLiteral("qpdf"));
}

BatchScratch::BatchScratch(int sourceCount, bool heavy)
{
    // mkpath also creates any missing parents.
    for (const QString& folder : {in(), out(), tmp(), templates()}) {
        QDir().mkpath(folder);
    }
    const QString layerName = QStringLiteral("T_Layer 1");
    config::LayerSettings layer;
    config::DefaultLogFont(layer.Font);
    // The layer file is generated from defaults first; for a heavy template it is saved again with
    // the image settings.
    EXPECT_TRUE(config::GenerateLayerConfXML(templates(), layerName, layer));
    if (heavy) {
        // Noise does not compress, so the image stream keeps its size.
        QImage noise(192, 192, QImage::Format_ARGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                // Each pixel gets random color bits with alpha forced to opaque.
                line[x] = random.generate() | 0xff000000u;
            }
        }
        layer.ImagePathName = path(QStringLiteral("noise.png"));
        noise.save(layer.ImagePathName);
        layer.ImageTransparency = 100;
        EXPECT_TRUE(config::SaveLayerConfig(templates(), layerName, layer));
    }
    QFile xml(templates() + QStringLiteral("/T.xml"));
    if (xml.open(QIODevice::WriteOnly)) {
        // Template T lists its single layer by name.
        xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n<layer>" +
                  layerName.toUtf8() + "</layer>\r\n</Layers>\r\n");
    }
    for (int i = 0; i < sourceCount; ++i) {
        // Names are zero-padded to three digits, for example s000.pdf and s001.pdf, so they sort
        // in creation order.
        addSource(QStringLiteral("s%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
    }
}

QString BatchScratch::path(const QString& relative) const
{
    return m_dir.filePath(relative);
}

engine::BatchRequest BatchScratch::request() const
{
    engine::BatchRequest request;
    request.sources = m_sources;
    request.defaults.templateFolder = templates();
    request.templateName = QStringLiteral("T");
    request.defaults.tempFolder = tmp();
    request.jobs = 1;
    request.defaults.qpdfTimeoutMs = 60 * 1000;
    request.prefs.OutputFolderOpts = 1;
    request.prefs.OutputFolderPath = out();
    request.prefs.OutputFileNameOpts = 1;
    request.prefs.OutputFileNameSuffix = QStringLiteral("_wm");
    return request;
}

QString BatchScratch::addSource(const QString& name)
{
    const QString file = in() + QLatin1Char('/') + name;
    FixturePage page;
    // Each of the two pages fills one blue rectangle.
    page.content = "0 0 1 rg 50 50 200 100 re f\n";
    writeFixturePdf(file, {page, page});
    m_sources.append(file);
    // The hash is taken at once, before any batch run can touch the file.
    m_hashes.insert(file, sha256Of(file));
    return file;
}

::testing::AssertionResult BatchScratch::sourcesUnchanged() const
{
    for (const QString& source : m_sources) {
        // A source missing from the map compares against an empty array and counts as changed.
        if (sha256Of(source) != m_hashes.value(source)) {
            return ::testing::AssertionFailure() << qPrintable(source) << " changed";
        }
    }
    return ::testing::AssertionSuccess();
}

QStringList BatchScratch::entries(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace ikm::test
