#pragma once

#include "app/AppEnv.h"

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class COutputPreviewUI;
}

namespace ikm::app {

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

private:
    std::unique_ptr<Ui::COutputPreviewUI> m_ui;
};

} // namespace ikm::app
