#pragma once

#include "app/AppEnv.h"

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class COutputPreviewUI;
}

namespace ikm::app {

class PreviewCanvas;
class PreviewMaker;
struct PreviewResult;

// One source of the preview window: the PDF and where its first page is
// rasterised (SrcFileInfo's paths).
struct PreviewSource
{
    QString path;
    QString pageImagePath;
};

// The preview window: the first page of each source with the template drawn
// on it, one source at a time. Pages are made off the user-interface thread.
class COutputPreviewUI : public QDialog
{
    Q_OBJECT
public:
    COutputPreviewUI(QWidget* parent, const AppEnv& env, QList<PreviewSource> sources,
                     int selectedIndex, int templateIndex, QString templateName);
    ~COutputPreviewUI() override;

    // The template index of the last preview window opened in this process
    // (1000 before the first).
    static int lastTemplateIndex();
    static constexpr int kNoTemplateIndex = 1000;

    int currentIndex() const { return m_index; }
    int sourceCount() const { return static_cast<int>(m_sources.size()); }
    // True from a move to a source until its preview is shown or has failed.
    bool isLoading() const { return m_loading; }
    PreviewCanvas* canvas() const;

public slots:
    void showPrevious();
    void showNext();

signals:
    // The preview of source `index` is shown (ok) or could not be made.
    void previewFinished(int index, bool ok);

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSize initialSize() const;
    void retranslate();
    void moveTo(int index);
    void updateButtons();
    void updateFileLabel();
    void updatePictureDescription();
    void requestPreview();
    void onPreviewReady(const PreviewResult& result);

    std::unique_ptr<Ui::COutputPreviewUI> m_ui;
    QList<PreviewSource> m_sources;
    int m_index = 0;
    bool m_loading = false;
    quint64 m_requestId = 0; // of the preview the window waits for
    std::unique_ptr<PreviewMaker> m_maker;
};

} // namespace ikm::app
