#pragma once

// The import side of the bundle targets: one profile for the whole run,
// checked after every input. A refused bundle must leave it exactly as it
// was; an accepted one must be a template of the catalogue whose layers name
// images only inside the profile, and is then removed again, so that the
// profile stays small and every input meets the same profile.
#include "FuzzSupport.h"
#include "bundle/TemplateBundle.h"
#include "config/LayerFiles.h"
#include "config/LayerSettings.h"
#include "config/TemplateCatalogue.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace ikm::fuzz {

class BundleProfile
{
public:
    BundleProfile()
    {
        check(QDir().mkpath(m_places.profileFolder));
        config::CreateDefTemplatesConf(m_places.templateFolder);
        m_baseline = takeState();
        check(!m_baseline.catalogue.isEmpty());
    }

    // Imports the bundle file at `path` and checks the profile afterwards.
    void importAndCheck(const QString& path)
    {
        const Result<QString> imported = bundle::importTemplate(m_places, path);
        if (imported) {
            checkImported(imported.value());
            removeImported(imported.value());
        }
        check(takeState() == m_baseline);
    }

private:
    // What a failed import must not change. Cheap enough for every input:
    // the catalogue's bytes and the entries of the folders an import writes
    // to (a file left in the template folder, a staging folder left behind).
    struct State
    {
        QByteArray catalogue;
        QStringList profileEntries;
        QStringList templateEntries;
        QStringList imageEntries;
        bool operator==(const State&) const = default;
    };

    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    }

    State takeState() const
    {
        QFile catalogue(config::catalogueFilePath(m_places.templateFolder));
        return State{catalogue.open(QIODevice::ReadOnly) ? catalogue.readAll() : QByteArray(),
                     entries(m_places.profileFolder), entries(m_places.templateFolder),
                     entries(imageRoot())};
    }

    QString imageRoot() const { return bundle::templateImageFolder(m_places.profileFolder); }

    // The catalogue lists the template, its template file lists layers, and
    // every layer file exists and names no image outside the profile.
    void checkImported(const QString& name) const
    {
        config::TemplateCatalogue catalogue(m_places.templateFolder, m_places.configIni);
        catalogue.LoadTemplates();
        check(catalogue.GetTemplateNames().contains(name));
        bool listed = false;
        QStringList layers = config::readTemplateLayerNames(m_places.templateFolder, name, &listed);
        check(listed && !layers.isEmpty());
        layers.removeDuplicates(); // a template may list a layer many times
        const QString images = imageRoot() + u'/';
        for (const QString& layer : layers) {
            check(QFileInfo(config::templateFilePath(m_places.templateFolder, layer)).isFile());
            config::LayerSettings settings = config::LayerSettings::editorStart();
            config::LoadLayerConf(m_places.templateFolder, layer, settings);
            const QString image = settings.ImagePathName;
            check(image.isEmpty() || (image.startsWith(images) && QFileInfo(image).isFile() &&
                                      QFileInfo(image).canonicalFilePath().startsWith(images)));
        }
    }

    // The catalogue's own removal takes the template and layer files; the
    // image folders it does not know of go by hand.
    void removeImported(const QString& name)
    {
        config::TemplateCatalogue catalogue(m_places.templateFolder, m_places.configIni);
        catalogue.LoadTemplates();
        check(catalogue.removeTemplate(name).ok());
        const QStringList before = m_baseline.imageEntries;
        for (const QString& entry : entries(imageRoot())) {
            if (!before.contains(entry)) {
                check(QDir(imageRoot() + u'/' + entry).removeRecursively());
            }
        }
        if (!m_baseline.profileEntries.contains(QStringLiteral("template-images"))) {
            QDir().rmdir(imageRoot());
        }
    }

    const QString m_profile = scratchFolder() + QStringLiteral("/profile");
    const bundle::ProfilePlaces m_places{m_profile, m_profile + QStringLiteral("/templates"),
                                         m_profile + QStringLiteral("/config.ini")};
    State m_baseline;
};

inline BundleProfile& bundleProfile()
{
    static BundleProfile profile;
    return profile;
}

} // namespace ikm::fuzz
