#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace ikm::app {

// What every preview of one preview window is drawn with.
struct PreviewSettings
{
    QString profileFolder; // preference.xml
    QString templateFolder;
    QString templateName;
    QString programFolder; // where the rasteriser is looked for first
    double imageScaleFactor = 1.0;
    double dpiY = 96.0;
    // Remove the preview folder before the first preview: previews of
    // another template must not be reused.
    bool clearPreviewFolderFirst = false;
};

// One finished preview.
struct PreviewResult
{
    quint64 requestId = 0;
    QString previewPath; // the preview image file; empty when none was usable
    QImage image;        // null when the preview could not be made
    int result = 0;      // the drawing's result code
};

// Makes previews on a thread of its own, one at a time, newest first: a
// request replaces one that has not started and stops the rasteriser of one
// that has; only the newest request's result is delivered. Previews of all
// makers in the process are drawn one after another, so two windows never
// write the same preview file at once.
class PreviewMaker
{
public:
    // Called on the maker's thread with the maker's lock held (keep it short,
    // e.g. post the result to the user-interface thread); never called once
    // the destructor has started.
    using Deliver = std::function<void(PreviewResult)>;

    PreviewMaker(PreviewSettings settings, Deliver deliver);
    // Stops the running preview and returns at once; the thread ends on its
    // own (support::waitForLateReleases() waits for it).
    ~PreviewMaker();
    PreviewMaker(const PreviewMaker&) = delete;
    PreviewMaker& operator=(const PreviewMaker&) = delete;

    void request(quint64 requestId, const QString& sourcePdf, const QString& pageImagePath);
    // Drops the waiting request and stops the running one.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ikm::app
