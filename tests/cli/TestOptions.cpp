/*
 * Table-driven GoogleTest checks for parseOptions. One parameterized suite feeds argument lists
 * that must parse and compares every Options field with an expected value. The other feeds lists
 * that must be rejected and checks that the failure reason contains a given fragment. Both tables
 * build their inputs with args, and the good table builds its expectations with make. Each case's
 * name field becomes the test name through the lambda given to INSTANTIATE_TEST_SUITE_P, so names
 * must stay unique and use only letters, digits and underscores, as GoogleTest requires.
 */
#include "cli/Options.h"

#include <gtest/gtest.h>

#include <functional>

using ikm::cli::Mode;
using ikm::cli::Options;
using ikm::cli::parseOptions;

namespace {

// Decodes each C string as UTF-8 into a QStringList so a case reads like a command line. An empty
// initializer list gives an empty list, which the "nothing" case relies on. The lists hold no
// program name: in the "version" case the single element is itself the option.
QStringList args(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* a : list) {
        out << QString::fromUtf8(a);
    }
    return out;
}

// Holds one accepted command line and the complete Options it must produce. The name field only
// labels the generated test.
struct GoodCase
{
    const char* name;
    QStringList arguments;
    Options expected;
};

// Starts from a default-constructed Options, sets the mode, and then lets the optional callback
// change only the fields a case cares about. For example, make(Mode::Version) differs from the
// defaults only in mode, so each expectation also asserts that every untouched field keeps its
// default. The default argument is an empty std::function, hence the check before calling it.
Options make(Mode mode, const std::function<void(Options&)>& fill = {})
{
    Options o;
    o.mode = mode;
    if (fill) {
        fill(o);
    }
    return o;
}

// Compares field by field with EXPECT_EQ rather than ASSERT_EQ, so a failing case reports every
// differing field instead of stopping at the first. A field added to Options but not listed here
// goes unchecked by the good table.
void expectSame(const Options& a, const Options& b)
{
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.profile, b.profile);
    EXPECT_EQ(a.templateName, b.templateName);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.newName, b.newName);
    EXPECT_EQ(a.pages, b.pages);
    EXPECT_EQ(a.outputDir, b.outputDir);
    EXPECT_EQ(a.suffix, b.suffix);
    EXPECT_EQ(a.jobs, b.jobs);
    EXPECT_EQ(a.json, b.json);
    EXPECT_EQ(a.jsonLines, b.jsonLines);
    EXPECT_EQ(a.quiet, b.quiet);
    EXPECT_EQ(a.passwordFile, b.passwordFile);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.filesFrom, b.filesFrom);
    EXPECT_EQ(a.previewSource, b.previewSource);
    EXPECT_EQ(a.previewOutput, b.previewOutput);
    EXPECT_EQ(a.layer, b.layer);
    EXPECT_EQ(a.assignments, b.assignments);
    EXPECT_EQ(a.bundleFile, b.bundleFile);
    EXPECT_EQ(a.importAs, b.importAs);
}

class GoodOptionsTest : public ::testing::TestWithParam<GoodCase>
{
};

TEST_P(GoodOptionsTest, Parses)
{
    // parseOptions receives the arguments directly and returns either Options or a reason string.
    const ikm::Result<Options> parsed = parseOptions(GetParam().arguments);
    // The assertion aborts the test before value() is read on a failed result, and it prints the
    // parser's reason.
    ASSERT_TRUE(parsed) << qPrintable(parsed.reason());
    expectSame(parsed.value(), GetParam().expected);
}

// The cases pin down precedence and value rules. In "help_wins", --help beats another command and
// even the unknown --bogus. Options such as --profile and --as are accepted before or after the
// command. A value given with "=" may contain spaces. Names that follow a command are taken as
// operands even when they start with "-".
INSTANTIATE_TEST_SUITE_P(
    Table, GoodOptionsTest,
    ::testing::Values(
        GoodCase{"help_wins", args({"--list-templates", "--help", "--bogus"}), make(Mode::Help)},
        GoodCase{"version", args({"--version"}), make(Mode::Version)},
        GoodCase{"list_with_profile", args({"--profile", "/p", "--list-templates"}),
                 make(Mode::ListTemplates, [](Options& o) { o.profile = QStringLiteral("/p"); })},
        GoodCase{"profile_after_command", args({"--list-templates", "--profile=/p q"}),
                 make(Mode::ListTemplates, [](Options& o) { o.profile = QStringLiteral("/p q"); })},
        GoodCase{"add_name_starting_with_dash", args({"--add-template", "-Logo"}),
                 make(Mode::AddTemplate, [](Options& o) { o.name = QStringLiteral("-Logo"); })},
        GoodCase{"rename", args({"--rename-template", "Old name", "New"}),
                 make(Mode::RenameTemplate,
                      [](Options& o) {
                          o.name = QStringLiteral("Old name");
                          o.newName = QStringLiteral("New");
                      })},
        GoodCase{"remove_inline", args({"--remove-template=Demo 1"}),
                 make(Mode::RemoveTemplate, [](Options& o) { o.name = QStringLiteral("Demo 1"); })},
        GoodCase{"watermark_all_options",
                 args({"--template", "Logo", "--pages", "odd", "--output-dir", "/out", "--suffix",
                       "", "--jobs=4", "--json", "--quiet", "a.pdf", "b.pdf"}),
                 make(Mode::Watermark,
                      [](Options& o) {
                          o.templateName = QStringLiteral("Logo");
                          // The --pages words are stored as integer codes, and this case fixes
                          // "odd" as 1.
                          o.pages = 1;
                          o.outputDir = QStringLiteral("/out");
                          // An empty --suffix is expected as a null QString. QString treats null
                          // and empty strings as equal, so the check passes whichever one the
                          // parser stores.
                          o.suffix = QString();
                          o.jobs = 4;
                          // Only --json is given, so jsonLines must stay at its default even
                          // though json and quiet are both set.
                          o.json = o.quiet = true;
                          o.files = QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")};
                      })},
        // "-" after --password-file is its value (standard input), not a FILE.
        GoodCase{"password_from_stdin", args({"--password-file", "-", "x.pdf"}),
                 make(Mode::Watermark,
                      [](Options& o) {
                          o.passwordFile = QStringLiteral("-");
                          o.files = QStringList{QStringLiteral("x.pdf")};
                      })},
        GoodCase{"password_file_inline", args({"--password-file=/run/pw", "x.pdf"}),
                 make(Mode::Watermark,
                      [](Options& o) {
                          o.passwordFile = QStringLiteral("/run/pw");
                          o.files = QStringList{QStringLiteral("x.pdf")};
                      })},
        // The list alone is enough: no FILE argument needed.
        GoodCase{"files_from_stdin_json_lines", args({"--files-from", "-", "--json-lines"}),
                 make(Mode::Watermark,
                      [](Options& o) {
                          // No FILE argument is given, yet the mode is still Watermark, because
                          // --files-from on its own selects a watermark run.
                          o.filesFrom = QStringLiteral("-");
                          o.jsonLines = true;
                      })},
        GoodCase{"files_from_with_files", args({"a.pdf", "--files-from=/l.txt", "--quiet"}),
                 make(Mode::Watermark,
                      [](Options& o) {
                          o.filesFrom = QStringLiteral("/l.txt");
                          o.quiet = true;
                          o.files = QStringList{QStringLiteral("a.pdf")};
                      })},
        GoodCase{"pages_codes", args({"--pages", "first", "x.pdf"}),
                 make(Mode::Watermark,
                      [](Options& o) {
                          // The word "first" maps to code 3, which sits after the codes used for
                          // all, odd and even.
                          o.pages = 3;
                          o.files = QStringList{QStringLiteral("x.pdf")};
                      })},
        GoodCase{"double_dash_ends_options", args({"a.pdf", "--", "--json", "-", "--"}),
                 make(Mode::Watermark,
                      [](Options& o) {
                          // After the first "--", every remaining argument is a file, including
                          // "--json", a lone "-" and a second "--". None of them sets a flag.
                          o.files = QStringList{QStringLiteral("a.pdf"), QStringLiteral("--json"),
                                                QStringLiteral("-"), QStringLiteral("--")};
                      })},
        GoodCase{"preview", args({"--template", "T", "--preview", "in.pdf", "out.png"}),
                 make(Mode::Preview,
                      [](Options& o) {
                          o.templateName = QStringLiteral("T");
                          o.previewSource = QStringLiteral("in.pdf");
                          o.previewOutput = QStringLiteral("out.png");
                      })},
        GoodCase{"preview_with_password",
                 args({"--password-file", "-", "--preview", "in.pdf", "out.png"}),
                 make(Mode::Preview,
                      [](Options& o) {
                          o.passwordFile = QStringLiteral("-");
                          o.previewSource = QStringLiteral("in.pdf");
                          o.previewOutput = QStringLiteral("out.png");
                      })},
        // Layer commands.
        GoodCase{"show_template_json", args({"--show-template", "Demo 1", "--json"}),
                 make(Mode::ShowTemplate,
                      [](Options& o) {
                          o.name = QStringLiteral("Demo 1");
                          o.json = true;
                      })},
        // Values may start with "-" and hold "=" and ","; "--" still ends the options.
        GoodCase{"set_values",
                 args({"--set", "T", "L", "OffsetH=-5", "textContent=a=b, c", "--",
                       "font=DejaVu Sans,12"}),
                 make(Mode::SetLayer,
                      [](Options& o) {
                          // After TEMPLATE and LAYER, each argument is kept verbatim as one
                          // assignment. Text after the first "=" may hold further "=" signs,
                          // commas and spaces. The "--" separator is dropped, and the argument
                          // that follows it is still collected as an assignment.
                          o.name = QStringLiteral("T");
                          o.layer = QStringLiteral("L");
                          o.assignments = QStringList{QStringLiteral("OffsetH=-5"),
                                                      QStringLiteral("textContent=a=b, c"),
                                                      QStringLiteral("font=DejaVu Sans,12")};
                      })},
        GoodCase{"add_layer_dash_name", args({"--add-layer=T", "-L"}),
                 make(Mode::AddLayer,
                      [](Options& o) {
                          o.name = QStringLiteral("T");
                          // With the inline form --add-layer=T, the layer operand "-L" still comes
                          // from the next argument despite its leading dash.
                          o.layer = QStringLiteral("-L");
                      })},
        GoodCase{"rename_layer", args({"--rename-layer", "T", "Old", "New"}),
                 make(Mode::RenameLayer,
                      [](Options& o) {
                          o.name = QStringLiteral("T");
                          o.layer = QStringLiteral("Old");
                          o.newName = QStringLiteral("New");
                      })},
        GoodCase{"remove_layer", args({"--profile", "/p", "--remove-layer", "T", "L"}),
                 make(Mode::RemoveLayer,
                      [](Options& o) {
                          o.profile = QStringLiteral("/p");
                          o.name = QStringLiteral("T");
                          o.layer = QStringLiteral("L");
                      })},
        // Template bundles.
        GoodCase{"export_template", args({"--export-template", "Stamp", "-stamp.inkmark-template"}),
                 make(Mode::ExportTemplate,
                      [](Options& o) {
                          o.name = QStringLiteral("Stamp");
                          // The bundle path starts with a dash but is taken as the second operand
                          // of --export-template rather than as an unknown option.
                          o.bundleFile = QStringLiteral("-stamp.inkmark-template");
                      })},
        GoodCase{"import_template_as", args({"--as", "Copy", "--import-template=b.tgz"}),
                 make(Mode::ImportTemplate,
                      [](Options& o) {
                          // --as given before the command is still attached to the import.
                          // bundleFile comes from the inline "=" form.
                          o.bundleFile = QStringLiteral("b.tgz");
                          o.importAs = QStringLiteral("Copy");
                      })}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// reasonPart is a fragment that must appear in the parser's failure reason. Matching by
// containment lets the surrounding wording change without breaking the test.
struct BadCase
{
    const char* name;
    QStringList arguments;
    const char* reasonPart;
};

class BadOptionsTest : public ::testing::TestWithParam<BadCase>
{
};

// ASSERT_FALSE stops the test on an unexpected success, so reason() is read only on a failed
// result.
TEST_P(BadOptionsTest, IsAUsageError)
{
    const ikm::Result<Options> parsed = parseOptions(GetParam().arguments);
    ASSERT_FALSE(parsed);
    // QString::contains defaults to case-sensitive matching, so the fragment must match the
    // reason's exact capitalisation, as in "OLD NEW".
    EXPECT_TRUE(parsed.reason().contains(QString::fromUtf8(GetParam().reasonPart)))
        << qPrintable(parsed.reason());
}

// Rejections cover unknown long and short options, missing or empty values, and two commands
// together. They also cover operands or watermark-only options given to a catalogue or layer
// command, and a flag given a value. --pages words are matched case-sensitively, since "ALL"
// fails. --jobs refuses zero, negatives, text, fractions and 100000; the exact upper bound is not
// fixed here. Using "-" for both --files-from and --password-file is refused because only one
// option may read standard input. --as is accepted only together with --import-template.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptionsTest,
    ::testing::Values(
        BadCase{"nothing", args({}), "no command"},
        BadCase{"unknown_long", args({"--frobnicate", "a.pdf"}), "unknown option --frobnicate"},
        BadCase{"unknown_short", args({"-x"}), "unknown option -x"},
        BadCase{"profile_without_value", args({"--list-templates", "--profile"}), "--profile"},
        BadCase{"profile_empty", args({"--profile=", "--list-templates"}), "--profile"},
        BadCase{"add_without_name", args({"--add-template"}), "--add-template"},
        BadCase{"rename_without_new", args({"--rename-template", "Old"}), "OLD NEW"},
        BadCase{"preview_without_output", args({"--preview", "in.pdf"}), "OUTPUT.png"},
        BadCase{"two_commands", args({"--list-templates", "--remove-template", "X"}),
                "cannot be combined"},
        BadCase{"files_with_command", args({"--list-templates", "a.pdf"}), "a.pdf"},
        BadCase{"watermark_option_with_command", args({"--json", "--list-templates"}), "--json"},
        BadCase{"template_with_catalogue_command", args({"--template", "T", "--list-templates"}),
                "--template"},
        BadCase{"flag_with_value", args({"--quiet=1", "a.pdf"}), "takes no value"},
        BadCase{"pages_unknown", args({"--pages", "some", "a.pdf"}), "all, odd, even or first"},
        BadCase{"pages_case", args({"--pages", "ALL", "a.pdf"}), "--pages"},
        BadCase{"pages_missing", args({"a.pdf", "--pages"}), "--pages needs a value"},
        BadCase{"password_file_empty", args({"--password-file=", "a.pdf"}), "--password-file"},
        BadCase{"password_file_with_command", args({"--password-file", "pw", "--list-templates"}),
                "--password-file"},
        BadCase{"json_and_json_lines", args({"--json-lines", "--json", "a.pdf"}),
                "--json-lines cannot be combined with --json"},
        BadCase{"json_lines_with_value", args({"--json-lines=yes", "a.pdf"}), "takes no value"},
        BadCase{"files_from_empty", args({"--files-from="}), "--files-from needs"},
        BadCase{"files_from_missing", args({"--files-from"}), "--files-from needs a value"},
        BadCase{"files_from_with_command", args({"--files-from", "l.txt", "--list-templates"}),
                "--files-from"},
        BadCase{"json_lines_with_command", args({"--preview", "a.pdf", "b.png", "--json-lines"}),
                "--json-lines"},
        BadCase{"two_readers_of_stdin", args({"--files-from", "-", "--password-file", "-"}),
                "standard input"},
        BadCase{"jobs_zero", args({"--jobs", "0", "a.pdf"}), "--jobs"},
        BadCase{"jobs_negative", args({"--jobs=-2", "a.pdf"}), "--jobs"},
        BadCase{"jobs_text", args({"--jobs", "many", "a.pdf"}), "--jobs"},
        BadCase{"jobs_too_many", args({"--jobs", "100000", "a.pdf"}), "--jobs"},
        BadCase{"jobs_fraction", args({"--jobs", "2.5", "a.pdf"}), "--jobs"},
        // Layer commands.
        BadCase{"set_without_values", args({"--set", "T", "L"}), "--set needs TEMPLATE LAYER"},
        BadCase{"set_without_layer", args({"--set", "T"}), "TEMPLATE LAYER KEY=VALUE"},
        BadCase{"set_with_json", args({"--set", "T", "L", "a=1", "--json"}), "--json"},
        BadCase{"add_layer_without_layer", args({"--add-layer", "T"}), "TEMPLATE LAYER"},
        BadCase{"rename_layer_without_new", args({"--rename-layer", "T", "Old"}),
                "TEMPLATE OLD NEW"},
        BadCase{"remove_layer_with_file", args({"--remove-layer", "T", "L", "x"}), "takes no FILE"},
        BadCase{"show_with_template_option", args({"--template", "T", "--show-template", "T"}),
                "--template is not used"},
        BadCase{"show_with_json_lines", args({"--show-template", "T", "--json-lines"}),
                "--json-lines"},
        BadCase{"two_layer_commands", args({"--show-template", "T", "--add-layer", "T", "L"}),
                "cannot be combined"},
        // Template bundles.
        BadCase{"export_without_file", args({"--export-template", "Stamp"}), "NAME FILE"},
        BadCase{"export_empty_file", args({"--export-template", "Stamp", ""}), "bundle FILE"},
        BadCase{"import_without_file", args({"--import-template"}), "--import-template"},
        BadCase{"as_without_import", args({"--as", "X", "--export-template", "T", "f"}),
                "--as belongs to --import-template"},
        BadCase{"as_empty", args({"--import-template", "f", "--as="}), "--as needs"},
        BadCase{"import_with_files", args({"--import-template", "f", "g"}), "FILE arguments"},
        BadCase{"as_in_a_watermark_run", args({"--as", "X", "a.pdf"}),
                "--as belongs to --import-template"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

} // namespace
