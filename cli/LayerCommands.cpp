/*
 * Shows a template's layers with their values, as text or JSON, sets values in one layer, and
 * adds, renames or removes a layer. runLayerCommand opens a HeadlessSession, refuses any template
 * name the catalogue does not list, and passes the template folder to the handler for the mode.
 * Layer names given by the user are matched against the template file, first exactly and then
 * ignoring case, before any layer file is touched. Setting values keeps the file's original bytes
 * and writes them back when the saved file does not read back as the applied values.
 */
#include "cli/LayerCommands.h"

#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "config/LayerFiles.h"
#include "config/LayerKeys.h"
#include "config/LayerOperations.h"
#include "config/TemplateCatalogue.h"
#include "render/FontFiles.h"
#include "support/AtomicFile.h"
#include "support/Log.h"

#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ikm::cli {

namespace {

// Font heights become points at the resolution a headless batch draws with.
constexpr double kDpi = config::kDefaultDpi;
// Width the key names are padded to in the text listing so the values line up; a longer name is
// not cut, it only pushes its value right.
constexpr int kKeyColumn = 20;

// Only names the catalogue lists are taken, so a name never leads outside
// the template folder.
Result<> checkListedTemplate(const config::ProfileSession& session, const QString& name)
{
    // Only the names matter here, so the catalogue is built without its image folder.
    config::TemplateCatalogue catalogue(session.templateFolder(), session.configIni());
    catalogue.LoadTemplates();
    if (!catalogue.GetTemplateNames().contains(name)) {
        return Result<>::failure(QStringLiteral("unknown template \"%1\"").arg(name));
    }
    return {};
}

// The template's layers in drawing order; refused when its file lists none.
Result<QStringList> templateLayers(const QString& folder, const QString& templateName)
{
    bool listed = false;
    const QStringList layers = config::readTemplateLayerNames(folder, templateName, &listed);
    if (!listed) {
        return Result<QStringList>::failure(
            QStringLiteral("the template file %1 cannot be read or lists no layers")
                .arg(config::templateFilePath(folder, templateName)));
    }
    return layers;
}

// The layer as the template file spells it: the same name, else the first
// that differs only in letter case (as the editor's layer commands match).
Result<QString> findLayer(const QString& folder, const QString& templateName, const QString& name)
{
    const Result<QStringList> layers = templateLayers(folder, templateName);
    if (!layers) {
        return Result<QString>::failure(layers.reason());
    }
    // Exact matches are tried first. With layers "Logo" and "logo", the name "logo" finds "logo",
    // not the earlier "Logo" that the case-insensitive pass would reach first.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (const QString& layer : layers.value()) {
            if (QString::compare(layer, name, cs) == 0) {
                return layer;
            }
        }
    }
    return Result<QString>::failure(
        QStringLiteral("template \"%1\" has no layer \"%2\"").arg(templateName, name));
}

// The checks applyLayerAssignments runs on new values: fonts must be available TTF fonts, image
// paths must be readable, and heights use kDpi.
config::LayerValueChecks valueChecks()
{
    config::LayerValueChecks checks;
    checks.fontAvailable = render::IsTtfFontAvailable;
    // QImageReader::canRead tests that the file is in a format Qt can read without decoding the
    // whole image.
    checks.imageReadable = [](const QString& path) { return QImageReader(path).canRead(); };
    checks.dpiY = kDpi;
    return checks;
}

// The keys a user reads and sets: all but those nothing reads.
bool isShown(const config::LayerKey& key)
{
    return key.kind != config::LayerValueKind::Fixed;
}

QString cannotRead(const QString& folder, const QString& layer)
{
    return QStringLiteral("cannot read the layer file %1")
        .arg(config::templateFilePath(folder, layer));
}

void printLayerText(const config::LayerSettings& layer, QTextStream& out)
{
    for (const config::LayerKey& key : config::layerKeys()) {
        if (isShown(key)) {
            out << "  " << QString::fromLatin1(key.name).leftJustified(kKeyColumn) << ' '
                << config::layerValueText(layer, key, kDpi) << '\n';
        }
    }
}

QJsonObject layerJson(const config::LayerSettings& layer)
{
    QJsonObject values;
    for (const config::LayerKey& key : config::layerKeys()) {
        if (isShown(key)) {
            values.insert(QString::fromLatin1(key.name), config::layerValueJson(layer, key, kDpi));
        }
    }
    return values;
}

int showTemplate(const Options& options, const QString& folder, QTextStream& out, QTextStream& err)
{
    // A template file that cannot be read refuses the whole command with kExitError, unlike an
    // unreadable layer below.
    const Result<QStringList> layers = templateLayers(folder, options.name);
    if (!layers) {
        return refuseCommand(err, layers.reason());
    }
    bool allRead = true;
    QJsonArray array;
    if (!options.json) {
        out << "Template: " << options.name << '\n';
    }
    for (qsizetype i = 0; i < layers.value().size(); ++i) {
        const QString& name = layers.value()[i];
        // A fresh copy for each layer keeps values read for one layer from carrying into the next.
        config::LayerSettings layer = config::LayerSettings::editorStart();
        const bool read = config::readLayerConf(folder, name, layer);
        // An unreadable layer does not stop the listing. It is reported on err and makes the
        // command end with kExitFailed.
        allRead = allRead && read;
        if (!read) {
            err << "inkmark-cli: " << cannotRead(folder, name) << '\n';
        }
        if (options.json) {
            QJsonObject entry;
            entry.insert(QStringLiteral("name"), name);
            // An unreadable layer still gets an entry, with null values and an error text, so the
            // array keeps one entry per listed layer in order.
            entry.insert(QStringLiteral("values"),
                         read ? QJsonValue(layerJson(layer)) : QJsonValue());
            if (!read) {
                entry.insert(QStringLiteral("error"), cannotRead(folder, name));
            }
            array.append(entry);
            continue;
        }
        // Layers are numbered from 1 in drawing order.
        out << '\n' << "Layer " << (i + 1) << ": " << name << '\n';
        if (read) {
            printLayerText(layer, out);
        }
    }
    if (options.json) {
        QJsonObject document;
        document.insert(QStringLiteral("template"), options.name);
        document.insert(QStringLiteral("layers"), array);
        out << QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented));
    }
    out.flush();
    // Reasons for unreadable layers were written straight to err, not through refuseCommand, so
    // err is flushed here.
    err.flush();
    return allRead ? kExitOk : kExitFailed;
}

// The keys whose values differ between two copies, by name.
QStringList differingKeys(const config::LayerSettings& a, const config::LayerSettings& b)
{
    QStringList names;
    for (const config::LayerKey& key : config::layerKeys()) {
        // Font keys are also compared as whole values, so a font difference that the text form
        // does not show still counts.
        if (config::layerValueText(a, key, kDpi) != config::layerValueText(b, key, kDpi) ||
            (key.kind == config::LayerValueKind::Font && !(a.Font == b.Font))) {
            names << QString::fromLatin1(key.name);
        }
    }
    return names;
}

int setValues(const Options& options, const QString& folder, QTextStream& err)
{
    const Result<QString> layer = findLayer(folder, options.name, options.layer);
    if (!layer) {
        return refuseCommand(err, layer.reason());
    }
    const QString path = config::templateFilePath(folder, layer.value());
    QFile file(path);
    config::LayerSettings start = config::LayerSettings::editorStart();
    // The file must both open and parse before anything changes; either failure refuses the
    // command with the layer file untouched.
    if (!file.open(QIODevice::ReadOnly) || !config::readLayerConf(folder, layer.value(), start)) {
        return refuseCommand(err, cannotRead(folder, layer.value()));
    }
    // These bytes are what gets written back if the saved file turns out not to hold the new
    // values.
    const QByteArray original = file.readAll();
    file.close();

    const config::LayerAssignments applied =
        config::applyLayerAssignments(start, options.assignments, valueChecks());
    // Every error is printed and none of the assignments is saved, so the layer file is either
    // changed as a whole or left unchanged.
    if (!applied.errors.isEmpty()) {
        for (const QString& error : applied.errors) {
            err << "inkmark-cli: " << error << '\n';
        }
        err << "inkmark-cli: nothing was changed\n";
        err.flush();
        return kExitError;
    }
    if (Result<> saved = config::SaveLayerConfig(folder, layer.value(), applied.layer); !saved) {
        return refuseCommand(err, saved.reason());
    }
    // The save writes only the elements a file has (and the few it adds), so
    // a hand-made file may lack one that was set: take the whole call back.
    config::LayerSettings stored = config::LayerSettings::editorStart();
    // Reading back with a fresh editorStart copy shows what the file really holds after the save.
    const bool readBack = config::readLayerConf(folder, layer.value(), stored);
    if (readBack && stored == applied.layer) {
        support::LogToFile(support::kLogInfo, "layer values set, %s",
                           qUtf8Printable(layer.value()));
        return kExitOk;
    }
    // The original bytes are put back atomically. When read-back worked, the reason names each key
    // whose stored value differs from the one applied.
    const Result<> restored = support::writeFileAtomically(path, original);
    const QString reason =
        readBack ? QStringLiteral("the layer file %1 does not hold %2 where it can be kept")
                       .arg(path, differingKeys(stored, applied.layer).join(QStringLiteral(", ")))
                 : cannotRead(folder, layer.value());
    // If putting the bytes back fails, the reason carries that failure instead of claiming nothing
    // was changed.
    return refuseCommand(err, restored ? reason + QStringLiteral("; nothing was changed")
                                       : reason + QStringLiteral("; ") + restored.reason());
}

int layerListCommand(const Options& options, const QString& folder, QTextStream& err)
{
    // The layer file is named as the template file spells the layer.
    QString listed = options.layer;
    // A new layer's name is used as given, since no such layer exists yet to match against.
    if (options.mode != Mode::AddLayer) {
        const Result<QString> layer = findLayer(folder, options.name, options.layer);
        if (!layer) {
            return refuseCommand(err, layer.reason());
        }
        listed = layer.value();
    }
    Result<> outcome;
    switch (options.mode) {
    case Mode::AddLayer: {
        // The new layer's settings start from the editor's starting values.
        config::LayerSettings copy = config::LayerSettings::editorStart();
        if (Result<QString> added =
                config::addTemplateLayer(folder, options.name, options.layer, copy);
            !added) {
            outcome = Result<>::failure(added.reason());
        }
        break;
    }
    case Mode::RenameLayer:
        if (Result<QString> renamed =
                config::renameTemplateLayer(folder, options.name, listed, options.newName);
            !renamed) {
            outcome = Result<>::failure(renamed.reason());
        }
        break;
    case Mode::RemoveLayer:
        // Removal uses the name as the template file spells it, so the matching layer file is the
        // one removed.
        outcome = config::deleteTemplateLayer(folder, options.name, listed);
        break;
    default:
        break;
    }
    return outcome ? kExitOk : refuseCommand(err, outcome.reason());
}

} // namespace

int runLayerCommand(const Options& options, QTextStream& out, QTextStream& err)
{
    HeadlessSession session;
    if (Result<> started = session.start(options.profile); !started) {
        return refuseCommand(err, started.reason());
    }
    // The name is checked against the catalogue before the template folder is used with it.
    if (Result<> listed = checkListedTemplate(*session, options.name); !listed) {
        return refuseCommand(err, listed.reason());
    }
    const QString folder = session->templateFolder();
    switch (options.mode) {
    case Mode::ShowTemplate:
        return showTemplate(options, folder, out, err);
    case Mode::SetLayer:
        return setValues(options, folder, err);
    default:
        return layerListCommand(options, folder, err);
    }
}

} // namespace ikm::cli
