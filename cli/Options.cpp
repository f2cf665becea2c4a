/*
 * Turns the program's arguments into one Options value with a mode, or into the text of a usage
 * error. A Parser walks the list once. Each option is looked up by its exact name in a table that
 * maps it to a handler, and the handler reads its values either after "=" or from the arguments
 * that follow, filling fields of m_opts. The first command option fixes the mode and any later
 * command option is refused; arguments that are not options collect as files. finish then checks
 * the whole set against the chosen mode, so each handler only has to check its own values.
 */
#include "cli/Options.h"

#include <array>
#include <utility>

namespace ikm::cli {

namespace {

using ParseResult = Result<Options>;

// Every refusal goes through here as a failed Result carrying only the reason text; there is no
// partial Options on failure.
ParseResult usageError(const QString& reason)
{
    return ParseResult::failure(reason);
}

// The option text of a command mode, used only in error messages. Help and Version never reach
// those messages, because run returns as soon as it sees them and setMode is never called with
// them, so they map to an empty string.
const char* modeOption(Mode mode)
{
    switch (mode) {
    case Mode::ListTemplates:
        return "--list-templates";
    case Mode::AddTemplate:
        return "--add-template";
    case Mode::RenameTemplate:
        return "--rename-template";
    case Mode::RemoveTemplate:
        return "--remove-template";
    case Mode::Preview:
        return "--preview";
    case Mode::ExportTemplate:
        return "--export-template";
    case Mode::ImportTemplate:
        return "--import-template";
    case Mode::Watermark:
        return "FILE";
    case Mode::ShowTemplate:
        return "--show-template";
    case Mode::SetLayer:
        return "--set";
    case Mode::AddLayer:
        return "--add-layer";
    case Mode::RenameLayer:
        return "--rename-layer";
    case Mode::RemoveLayer:
        return "--remove-layer";
    case Mode::Help:
    case Mode::Version:
        break;
    }
    return "";
}

// The code is the name's index in kNames, which is the order Options::pages documents: "all" 0,
// "odd" 1, "even" 2, "first" 3. Reordering kNames would change the stored codes. The match is
// exact and case-sensitive, so "Odd" gives nullopt and the caller's error.
std::optional<int> pageRangeCode(const QString& text)
{
    static const std::array<QLatin1StringView, 4> kNames{
        QLatin1StringView("all"), QLatin1StringView("odd"), QLatin1StringView("even"),
        QLatin1StringView("first")};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (text == kNames[i]) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Walks the arguments; "--name=value" and "--name value" are the same.
class Parser
{
public:
    explicit Parser(const QStringList& arguments) : m_args(arguments) {}

    ParseResult run()
    {
        // m_pos also moves forward inside value and plainValue, which take the following
        // arguments, so one pass of this loop can use up several arguments.
        while (m_pos < m_args.size()) {
            const QString arg = m_args[m_pos++];
            // After "--" everything is a file, and so is a lone "-" or anything without a leading
            // dash. An argument such as "-5" is accepted as a value only when an option takes it
            // as its next argument; standing alone, it is looked up as an option and refused.
            if (m_endOfOptions || arg == u"-" || !arg.startsWith(u'-')) {
                m_opts.files << arg;
                continue;
            }
            if (arg == u"--") {
                m_endOfOptions = true;
                continue;
            }
            // Only the first "=" splits: "--suffix=_wm" gives the name "--suffix" and the inline
            // value "_wm", "--as=a=b" gives "a=b", and "--suffix=" gives an empty inline value,
            // which is not the same as no value.
            const qsizetype eq = arg.indexOf(u'=');
            m_name = eq > 0 ? arg.left(eq) : arg;
            m_inlineValue = eq > 0 ? std::optional<QString>(arg.mid(eq + 1)) : std::nullopt;
            // Help and Version return at once, so later arguments are neither read nor checked; an
            // error in an earlier option has already returned.
            if (m_name == u"--help" || m_name == u"-h") {
                m_opts.mode = Mode::Help;
                return m_opts;
            }
            if (m_name == u"--version") {
                m_opts.mode = Mode::Version;
                return m_opts;
            }
            if (std::optional<QString> error = option(); error) {
                return usageError(*error);
            }
        }
        return finish();
    }

private:
    using Error = std::optional<QString>;

    // One row per option: its name and the member that reads its value(s)
    // into m_opts, giving an error text when they are wrong. A new option is
    // a row and a handler.
    struct Row
    {
        QLatin1StringView name;
        // A pointer to a Parser member, called through this in option, so every handler works on
        // the same parser state.
        Error (Parser::*handle)();
    };

    // Handles the option in m_name; an error text when it is wrong.
    Error option()
    {
        // Names match whole and exactly, with no prefix matching, so "--temp" is an unknown
        // option; each name must appear only once, as the first match wins.
        static constexpr Row kOptions[] = {
            Row{QLatin1StringView("--profile"), &Parser::profile},
            Row{QLatin1StringView("--template"), &Parser::templateName},
            Row{QLatin1StringView("--output-dir"), &Parser::outputDir},
            Row{QLatin1StringView("--suffix"), &Parser::suffix},
            Row{QLatin1StringView("--pages"), &Parser::pages},
            Row{QLatin1StringView("--jobs"), &Parser::jobs},
            Row{QLatin1StringView("--password-file"), &Parser::passwordFile},
            Row{QLatin1StringView("--files-from"), &Parser::filesFrom},
            Row{QLatin1StringView("--json"), &Parser::json},
            Row{QLatin1StringView("--json-lines"), &Parser::jsonLines},
            Row{QLatin1StringView("--quiet"), &Parser::quiet},
            Row{QLatin1StringView("--list-templates"), &Parser::listTemplates},
            Row{QLatin1StringView("--add-template"), &Parser::addTemplate},
            Row{QLatin1StringView("--remove-template"), &Parser::removeTemplate},
            Row{QLatin1StringView("--rename-template"), &Parser::renameTemplate},
            Row{QLatin1StringView("--preview"), &Parser::preview},
            // Layer commands.
            Row{QLatin1StringView("--show-template"), &Parser::showTemplate},
            Row{QLatin1StringView("--set"), &Parser::setLayer},
            Row{QLatin1StringView("--add-layer"), &Parser::addLayer},
            Row{QLatin1StringView("--rename-layer"), &Parser::renameLayer},
            Row{QLatin1StringView("--remove-layer"), &Parser::removeLayer},
            // Template bundles.
            Row{QLatin1StringView("--export-template"), &Parser::exportTemplate},
            Row{QLatin1StringView("--import-template"), &Parser::importTemplate},
            Row{QLatin1StringView("--as"), &Parser::importAs},
        };
        for (const Row& row : kOptions) {
            if (m_name == row.name) {
                return (this->*row.handle)();
            }
        }
        // This also catches single-dash forms other than "-h", such as "-v".
        return QStringLiteral("unknown option %1").arg(m_name);
    }

    // nonEmptyValue refuses both a missing value and an empty one, e.g. "--profile=" gives
    // "--profile needs a folder".
    Error profile() { return nonEmptyValue(m_opts.profile, "a folder"); }
    Error templateName() { return nonEmptyValue(m_opts.templateName, "a template name"); }
    Error outputDir() { return nonEmptyValue(m_opts.outputDir, "a folder"); }
    Error passwordFile() { return nonEmptyValue(m_opts.passwordFile, "a file or -"); }
    Error filesFrom() { return nonEmptyValue(m_opts.filesFrom, "a file or -"); }

    // Read with value, not nonEmptyValue, so an empty suffix is accepted; the optional field keeps
    // "given as empty" apart from "not given".
    Error suffix()
    {
        QString suffix;
        if (auto error = value(suffix); error) {
            return error;
        }
        m_opts.suffix = suffix;
        return std::nullopt;
    }

    Error pages()
    {
        QString text;
        if (auto error = value(text); error) {
            return error;
        }
        m_opts.pages = pageRangeCode(text);
        if (!m_opts.pages) {
            return QStringLiteral("--pages takes all, odd, even or first, not \"%1\"").arg(text);
        }
        return std::nullopt;
    }

    Error jobs()
    {
        QString text;
        if (auto error = value(text); error) {
            return error;
        }
        bool ok = false;
        const int jobs = text.toInt(&ok);
        // toInt fails on "4x" or an empty text; "0" and "257" are out of range. As a result, jobs
        // is 0 only when --jobs was absent, which finish relies on.
        if (!ok || jobs < 1 || jobs > kMaxJobs) {
            return QStringLiteral("--jobs takes a whole number from 1 to %1, not \"%2\"")
                .arg(kMaxJobs)
                .arg(text);
        }
        m_opts.jobs = jobs;
        return std::nullopt;
    }

    Error json() { return flag(m_opts.json); }
    Error jsonLines() { return flag(m_opts.jsonLines); }
    Error quiet() { return flag(m_opts.quiet); }

    // noValue refuses "--list-templates=x"; this command reads no following argument either.
    Error listTemplates()
    {
        if (auto error = noValue(); error) {
            return error;
        }
        return setMode(Mode::ListTemplates);
    }

    Error addTemplate() { return templateCommand(Mode::AddTemplate); }
    Error removeTemplate() { return templateCommand(Mode::RemoveTemplate); }

    // The first value may be inline and the second is always the next argument, so
    // "--rename-template=old new" and "--rename-template old new" parse the same.
    Error renameTemplate()
    {
        if (auto error = templateCommand(Mode::RenameTemplate); error) {
            return error;
        }
        return plainValue(m_opts.newName, "OLD NEW");
    }

    Error preview()
    {
        // The mode is set before any value is read, so a second command is reported as a conflict
        // rather than as a missing value.
        if (auto error = setMode(Mode::Preview); error) {
            return error;
        }
        if (auto error = value(m_opts.previewSource); error) {
            return error;
        }
        return plainValue(m_opts.previewOutput, "SOURCE.pdf OUTPUT.png");
    }

    Error showTemplate() { return templateCommand(Mode::ShowTemplate); }
    // The synopsis is shown in the error when the LAYER argument is missing.
    Error setLayer() { return layerCommand(Mode::SetLayer, "TEMPLATE LAYER KEY=VALUE..."); }
    Error addLayer() { return layerCommand(Mode::AddLayer, "TEMPLATE LAYER"); }
    Error removeLayer() { return layerCommand(Mode::RemoveLayer, "TEMPLATE LAYER"); }

    Error renameLayer()
    {
        if (auto error = layerCommand(Mode::RenameLayer, "TEMPLATE OLD NEW"); error) {
            return error;
        }
        // NEW is read with the same synopsis as LAYER, so either one missing gives the same
        // message.
        return plainValue(m_opts.newName, "TEMPLATE OLD NEW");
    }

    // A command that takes a template name and a layer name.
    Error layerCommand(Mode mode, const char* synopsis)
    {
        if (auto error = templateCommand(mode); error) {
            return error;
        }
        return plainValue(m_opts.layer, synopsis);
    }

    // --set's KEY=VALUE arguments are the FILE arguments of its command line;
    // --show-template takes --json.
    Error layerCommandArguments()
    {
        // KEY=VALUE texts do not start with a dash, so the run loop put them into files; moving
        // them here keeps "--set T L a=1 b=2" from being refused for FILE arguments, and an empty
        // list means no assignment was given.
        if (m_opts.mode == Mode::SetLayer) {
            m_opts.assignments = m_opts.files;
            m_opts.files.clear();
            if (m_opts.assignments.isEmpty()) {
                return QStringLiteral("--set needs TEMPLATE LAYER KEY=VALUE...");
            }
        }
        // --json is set aside so the watermark-option check in finish does not refuse it; finish
        // puts it back as its last step.
        if (m_opts.mode == Mode::ShowTemplate && m_opts.json) {
            m_showJson = true;
            m_opts.json = false;
        }
        return std::nullopt;
    }

    Error exportTemplate()
    {
        if (auto error = templateCommand(Mode::ExportTemplate); error) {
            return error;
        }
        if (auto error = plainValue(m_opts.bundleFile, "NAME FILE"); error) {
            return error;
        }
        // plainValue accepts an empty next argument, so an empty FILE has to be refused here.
        if (m_opts.bundleFile.isEmpty()) {
            return QStringLiteral("%1 needs a bundle FILE").arg(m_name);
        }
        return std::nullopt;
    }

    Error importTemplate()
    {
        if (auto error = setMode(Mode::ImportTemplate); error) {
            return error;
        }
        // --as is read by its own handler in any order; finish refuses it for every other mode and
        // watermarkConflict refuses it for a watermark run.
        return nonEmptyValue(m_opts.bundleFile, "a bundle file");
    }

    Error importAs() { return nonEmptyValue(m_opts.importAs, "a template name"); }

    // A command that takes a template name.
    Error templateCommand(Mode mode)
    {
        if (auto error = setMode(mode); error) {
            return error;
        }
        return value(m_opts.name);
    }

    // An option without a value.
    Error flag(bool& out)
    {
        if (auto error = noValue(); error) {
            return error;
        }
        out = true;
        return std::nullopt;
    }

    Error noValue()
    {
        if (m_inlineValue) {
            return QStringLiteral("%1 takes no value").arg(m_name);
        }
        return std::nullopt;
    }

    // The first command wins: "--add-template a --remove-template b" gives "--remove-template
    // cannot be combined with --add-template".
    std::optional<QString> setMode(Mode mode)
    {
        if (m_commandMode) {
            return QStringLiteral("%1 cannot be combined with %2")
                .arg(QLatin1StringView(modeOption(mode)),
                     QLatin1StringView(modeOption(*m_commandMode)));
        }
        m_commandMode = mode;
        return std::nullopt;
    }

    // The option's value: inline after "=", else the next argument.
    std::optional<QString> value(QString& out)
    {
        // The inline value is cleared once taken, so it serves at most one value of the current
        // option.
        if (m_inlineValue) {
            out = *m_inlineValue;
            m_inlineValue.reset();
            return std::nullopt;
        }
        // An option given as the last argument with no "=" ends here, e.g. "--profile" alone gives
        // "--profile needs a value".
        if (m_pos >= m_args.size()) {
            return QStringLiteral("%1 needs a value").arg(m_name);
        }
        out = m_args[m_pos++];
        return std::nullopt;
    }

    std::optional<QString> nonEmptyValue(QString& out, const char* what)
    {
        if (auto error = value(out); error) {
            return error;
        }
        if (out.isEmpty()) {
            return QStringLiteral("%1 needs %2").arg(m_name, QLatin1StringView(what));
        }
        return std::nullopt;
    }

    // A second value, always the next argument.
    std::optional<QString> plainValue(QString& out, const char* synopsis)
    {
        if (m_pos >= m_args.size()) {
            return QStringLiteral("%1 needs %2").arg(m_name, QLatin1StringView(synopsis));
        }
        out = m_args[m_pos++];
        return std::nullopt;
    }

    // Conflicts between a watermark run's options.
    Error watermarkConflict() const
    {
        if (m_opts.json && m_opts.jsonLines) {
            return QStringLiteral("--json-lines cannot be combined with --json");
        }
        if (!m_opts.importAs.isEmpty()) {
            return QStringLiteral("--as belongs to --import-template, not to a watermark run");
        }
        // Both would read standard input, and only one can.
        if (m_opts.filesFrom == u"-" && m_opts.passwordFile == u"-") {
            return QStringLiteral("--files-from and --password-file cannot both read standard "
                                  "input (-)");
        }
        return std::nullopt;
    }

    ParseResult finish()
    {
        // --files-from alone is enough here even if its list turns out empty; collectSources
        // refuses an empty list later, before the profile is opened.
        if (!m_commandMode) {
            if (m_opts.files.isEmpty() && m_opts.filesFrom.isEmpty()) {
                return usageError(QStringLiteral("no command and no FILE given"));
            }
            if (Error conflict = watermarkConflict(); conflict) {
                return usageError(*conflict);
            }
            m_opts.mode = Mode::Watermark;
            return m_opts;
        }
        m_opts.mode = *m_commandMode;
        if (Error error = layerCommandArguments(); error) {
            return usageError(*error);
        }
        // A suffix counts as given even when empty. --password-file is also allowed for --preview.
        // Both jobs and the JSON flags count only because their handlers change them from their
        // defaults only when the option is given.
        const bool watermarkOptions =
            m_opts.pages || !m_opts.outputDir.isEmpty() || m_opts.suffix || m_opts.jobs != 0 ||
            m_opts.json || m_opts.jsonLines || m_opts.quiet || !m_opts.filesFrom.isEmpty() ||
            (!m_opts.passwordFile.isEmpty() && m_commandMode != Mode::Preview);
        // FILE arguments are checked first, so "--add-template a extra" reports "--add-template
        // takes no FILE arguments (got "extra")" even if watermark options were given too.
        if (!m_opts.files.isEmpty()) {
            return usageError(
                QStringLiteral("%1 takes no FILE arguments (got \"%2\")")
                    .arg(QLatin1StringView(modeOption(m_opts.mode)), m_opts.files.first()));
        }
        if (watermarkOptions) {
            return usageError(
                QStringLiteral("--pages, --output-dir, --suffix, --jobs, --json, --json-lines, "
                               "--quiet, --password-file and --files-from belong to a watermark "
                               "run, not to %1 (--password-file also to --preview)")
                    .arg(QLatin1StringView(modeOption(m_opts.mode))));
        }
        if (!m_opts.importAs.isEmpty() && m_opts.mode != Mode::ImportTemplate) {
            return usageError(QStringLiteral("--as belongs to --import-template, not to %1")
                                  .arg(QLatin1StringView(modeOption(m_opts.mode))));
        }
        // Among the command modes, only --preview uses --template; watermark runs returned earlier
        // and keep it.
        if (!m_opts.templateName.isEmpty() && m_opts.mode != Mode::Preview) {
            return usageError(QStringLiteral("--template is not used with %1")
                                  .arg(QLatin1StringView(modeOption(m_opts.mode))));
        }
        // Restores the --json of --show-template that layerCommandArguments set aside; for every
        // other mode m_showJson is false and json is unchanged.
        m_opts.json = m_opts.json || m_showJson;
        return m_opts;
    }

    // Held by reference, so a Parser must not outlive the list; parseOptions uses one only as a
    // temporary.
    const QStringList& m_args;
    qsizetype m_pos = 0;
    bool m_endOfOptions = false;
    QString m_name;
    std::optional<QString> m_inlineValue;
    // Kept apart from m_opts.mode, which stays Help until finish copies this in or the help and
    // version path sets it.
    std::optional<Mode> m_commandMode;
    bool m_showJson = false; // --json of --show-template
    Options m_opts;
};

} // namespace

// A fresh Parser per call, so no position or mode carries over between calls.
Result<Options> parseOptions(const QStringList& arguments)
{
    return Parser(arguments).run();
}

// The synopsis names the same options as kOptions, but nothing builds it from that table; a new
// row needs its own line here.
QString usageText()
{
    return QStringLiteral(
        "usage: inkmark-cli [--profile DIR] [--template NAME] [--pages all|odd|even|first]\n"
        "                   [--output-dir DIR] [--suffix TEXT] [--jobs N]\n"
        "                   [--json | --json-lines] [--quiet] [--password-file FILE|-]\n"
        "                   [--files-from FILE|-] [--] FILE...\n"
        "       inkmark-cli [--profile DIR] [--template NAME] [--password-file FILE|-]\n"
        "                   --preview SOURCE.pdf OUTPUT.png\n"
        "       inkmark-cli [--profile DIR] --list-templates\n"
        "       inkmark-cli [--profile DIR] --add-template NAME\n"
        "       inkmark-cli [--profile DIR] --rename-template OLD NEW\n"
        "       inkmark-cli [--profile DIR] --remove-template NAME\n"
        "       inkmark-cli [--profile DIR] --show-template NAME [--json]\n"
        "       inkmark-cli [--profile DIR] --set TEMPLATE LAYER KEY=VALUE...\n"
        "       inkmark-cli [--profile DIR] --add-layer TEMPLATE LAYER\n"
        "       inkmark-cli [--profile DIR] --rename-layer TEMPLATE OLD NEW\n"
        "       inkmark-cli [--profile DIR] --remove-layer TEMPLATE LAYER\n"
        "       inkmark-cli [--profile DIR] --export-template NAME FILE\n"
        "       inkmark-cli [--profile DIR] --import-template FILE [--as NAME]\n"
        "       inkmark-cli --help | --version\n"
        "\n"
        "The profile is DIR, else $INKMARK_PROFILE, else the user's profile.\n"
        "The template is NAME, else the one last selected. --pages, --output-dir and\n"
        "--suffix replace the stored preferences for this run only. --jobs defaults to\n"
        "the number of processors; \"--\" ends the options. --password-file reads the\n"
        "password for sources that need one from the first line of FILE (- for standard\n"
        "input); outputs keep their source's encryption. --files-from adds the paths\n"
        "in FILE (- for standard input), one a line, after the FILE arguments.\n"
        "--json-lines prints one JSON object per file as soon as it ends (with --jobs\n"
        "above 1, in the order files end).\n"
        "--set takes the layer file's element names as KEYs (textContent, Location,\n"
        "Rotation, TextColor, ImagePathName, ...) and font=FAMILY,SIZE[,bold][,italic];\n"
        "colours are #RRGGBB, anchors top-left ... bottom-right. A refused value\n"
        "changes nothing. See README.md for every key and its range.\n"
        "--export-template writes the template NAME, its layers and their images to\n"
        "one bundle FILE (a .inkmark-template file); --import-template adds such a\n"
        "bundle's template to the profile, named NAME with --as.\n"
        "Exit codes: 0 success, 1 a file could not be watermarked or previewed,\n"
        "2 usage error or refused operation.\n");
}

} // namespace ikm::cli
