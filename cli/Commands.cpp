/*
 * Sends a parsed command line to the handler for its mode and turns each handler's Result into an
 * exit code. Help and version print directly. Catalogue and bundle commands are handled here, each
 * opening a HeadlessSession for the chosen profile that closes again when the function returns.
 * Watermark, preview and layer modes go to their own runners. Each refusal made here goes through
 * refuseCommand, which prints the reason to err and returns kExitError.
 */
#include "cli/Commands.h"

#include "bundle/TemplateBundle.h"
#include "cli/HeadlessSession.h"
#include "cli/LayerCommands.h"
#include "cli/RunCommands.h"
#include "config/TemplateCatalogue.h"
#include "config/TemplateImages.h"
#include "support/Version.h"

namespace ikm::cli {

namespace {

// Catalogue commands: open the profile, run one operation, close it again.
// The language is not saved, so listing leaves no config.ini behind.
int runCatalogueCommand(const Options& options, QTextStream& out, QTextStream& err)
{
    HeadlessSession session;
    // A profile that cannot be started ends the command before any catalogue is built.
    if (Result<> started = session.start(options.profile); !started) {
        return refuseCommand(err, started.reason());
    }
    config::TemplateCatalogue catalogue(session->templateFolder(), session->configIni());
    // Points the catalogue at the per-template image folders that importing fills.
    catalogue.setImageFolder(config::templateImageFolder(session->profileFolder()));
    catalogue.LoadTemplates();

    // A default Result counts as success, so listing and any mode the switch passes over end with
    // kExitOk.
    Result<> outcome;
    switch (options.mode) {
    case Mode::ListTemplates:
        for (const QString& name : catalogue.GetTemplateNames()) {
            out << name << '\n';
        }
        break;
    case Mode::AddTemplate:
        // Only the failure matters here; the name the catalogue hands back is dropped.
        if (Result<QString> added = catalogue.addTemplate(options.name); !added) {
            outcome = Result<>::failure(added.reason());
        }
        break;
    case Mode::RenameTemplate:
        if (Result<QString> renamed = catalogue.renameTemplate(options.name, options.newName);
            !renamed) {
            outcome = Result<>::failure(renamed.reason());
        }
        break;
    case Mode::RemoveTemplate:
        outcome = catalogue.removeTemplate(options.name);
        break;
    default:
        break;
    }
    out.flush();
    return outcome ? kExitOk : refuseCommand(err, outcome.reason());
}

// Template bundles: export one template to a file, or import one.
int runBundleCommand(const Options& options, QTextStream& out, QTextStream& err)
{
    HeadlessSession session;
    if (Result<> started = session.start(options.profile); !started) {
        return refuseCommand(err, started.reason());
    }
    // The bundle code gets the profile's folders by value, so it needs nothing else from the
    // session.
    const bundle::ProfilePlaces places{session->profileFolder(), session->templateFolder(),
                                       session->configIni()};
    if (options.mode == Mode::ExportTemplate) {
        // Export runs with the default BundleLimits, the same limits an import enforces.
        const Result<> exported = bundle::exportTemplate(places, options.name, options.bundleFile);
        return exported ? kExitOk : refuseCommand(err, exported.reason());
    }
    bundle::ImportOptions importOptions;
    // An empty --as keeps the bundle's own template name.
    importOptions.asName = options.importAs;
    bundle::ImportFailure failure = bundle::ImportFailure::None;
    const Result<QString> imported =
        bundle::importTemplate(places, options.bundleFile, importOptions, &failure);
    if (!imported) {
        QString reason = imported.reason();
        // Only a NameTaken failure gets the --as hint, because another name can cure only that; a
        // Refused bundle gets its reason alone.
        if (failure == bundle::ImportFailure::NameTaken) {
            reason += QStringLiteral("; import it under another name with --as NAME");
        }
        return refuseCommand(err, reason);
    }
    out << "imported template \"" << imported.value() << "\"\n";
    out.flush();
    return kExitOk;
}

} // namespace

int refuseCommand(QTextStream& err, const QString& reason)
{
    err << "inkmark-cli: " << reason << '\n';
    err.flush();
    return kExitError;
}

int runCommand(const Options& options, QTextStream& out, QTextStream& err)
{
    switch (options.mode) {
    case Mode::Help:
        out << usageText();
        out.flush();
        return kExitOk;
    case Mode::Version:
        out << "inkmark-cli " << support::programVersion() << '\n';
        out.flush();
        return kExitOk;
    case Mode::ListTemplates:
    case Mode::AddTemplate:
    case Mode::RenameTemplate:
    case Mode::RemoveTemplate:
        return runCatalogueCommand(options, out, err);
    case Mode::ExportTemplate:
    case Mode::ImportTemplate:
        return runBundleCommand(options, out, err);
    case Mode::Watermark:
        return runWatermark(options, out, err);
    case Mode::Preview:
        return runPreview(options, out, err);
    case Mode::ShowTemplate:
    case Mode::SetLayer:
    case Mode::AddLayer:
    case Mode::RenameLayer:
    case Mode::RemoveLayer:
        return runLayerCommand(options, out, err);
    }
    // Any mode the switch does not return for is treated as an error, with no message printed.
    return kExitError;
}

} // namespace ikm::cli
