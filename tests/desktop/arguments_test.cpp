// The desktop programs' command line, as both programs parse it.
#include "desktop/Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// One row of the table test. Parse hands args and otherOptions to ParseProgramArguments, and the
// expected action decides which other fields are compared: Run looks at transform, archive and
// encoding, Refuse only at error, Help and Version at nothing more. The label becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct ArgumentsCase {
    const char* label;
    std::vector<std::string> args;
    bool otherOptions;
    ProgramAction action;
    std::string transform;
    std::optional<std::string> archive;
    std::string encoding;  // the chosen encoding's name (Run)
    std::string error;     // a part of the refusal's text
};

// Adds nothing to its base; the name ties the TEST_P below to the rows instantiated for it.
class ArgumentsCases : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsCases, Parse) {
    const ArgumentsCase& c = GetParam();
    const ProgramArguments parsed = ParseProgramArguments(c.args, c.otherOptions);
    EXPECT_EQ(parsed.action, c.action);
    // A refusal is held to three rules: it names the culprit, starts with the program's name and
    // stays on one line. The rows give just a part of the text, so the wording around it may
    // change.
    if (c.action == ProgramAction::Refuse) {
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        // rfind from position 0 can match only at index 0, so this is a starts-with test.
        EXPECT_EQ(parsed.error.rfind("quillmarsh: ", 0), 0u) << parsed.error;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line: " << parsed.error;
        return;
    }
    // Rows for Help and Version end here, so what the parser leaves in the other members for them
    // is not pinned.
    if (c.action != ProgramAction::Run) return;
    EXPECT_EQ(parsed.transformPath, c.transform);
    EXPECT_EQ(parsed.archive, c.archive);
    // An ASSERT, since the next line dereferences the optional. It also demands an encoding from
    // each Run row, including those that give no --encoding.
    ASSERT_TRUE(parsed.encoding.has_value());
    EXPECT_EQ(parsed.encoding->Name(), c.encoding);
}

using A = ProgramAction;
using S = std::vector<std::string>;
// Each row is built in the order of the struct's fields. Together they fix how position matters:
// the first operand is the archive and later ones are dropped; an unknown option before it is
// refused ("--fast a.rez") but one after it is ignored ("a.rez --bogus"). An option's value is
// taken whatever it looks like, so "--transform --help" runs with the path "--help". With
// otherOptions true, "-platform" is passed over and its value "offscreen" ends up as the archive.
INSTANTIATE_TEST_SUITE_P(
    Desktop, ArgumentsCases,
    ::testing::Values(
        ArgumentsCase{"Nothing", {}, false, A::Run, "", std::nullopt, "", ""},
        ArgumentsCase{"ArchiveOnly", S{"a.rez"}, false, A::Run, "", "a.rez", "", ""},
        ArgumentsCase{"FurtherOperandsIgnored", S{"a.rez", "b.rez", "c"}, false, A::Run, "", "a.rez", "", ""},
        ArgumentsCase{"OptionsAroundTheArchive", S{"--transform", "t.dll", "a.rez", "--encoding", "CP932"}, false,
                      A::Run, "t.dll", "a.rez", "CP932", ""},
        ArgumentsCase{"EqualsForms", S{"--transform=x y.so", "--encoding=UTF-8", "a.rez"}, false, A::Run, "x y.so",
                      "a.rez", "UTF-8", ""},
        ArgumentsCase{"SlashPathIsAnOperand", S{"/D/a.rez"}, false, A::Run, "", "/D/a.rez", "", ""},
        ArgumentsCase{"DashDashEndsOptions", S{"--", "--help"}, false, A::Run, "", "--help", "", ""},
        ArgumentsCase{"Help", S{"--help"}, false, A::Help, "", std::nullopt, "", ""},
        ArgumentsCase{"ShortHelp", S{"-h"}, false, A::Help, "", std::nullopt, "", ""},
        ArgumentsCase{"Version", S{"--version"}, false, A::Version, "", std::nullopt, "", ""},
        ArgumentsCase{"VersionAfterTheArchive", S{"a.rez", "--version"}, false, A::Version, "", std::nullopt, "", ""},
        ArgumentsCase{"FirstOfHelpAndVersion", S{"--version", "--help"}, false, A::Version, "", std::nullopt, "", ""},
        ArgumentsCase{"HelpDespiteABadEncoding", S{"--encoding", "NOPE", "--help"}, false, A::Help, "", std::nullopt,
                      "", ""},
        ArgumentsCase{"HelpAsTheTransformsValue", S{"--transform", "--help"}, false, A::Run, "--help", std::nullopt, "",
                      ""},
        ArgumentsCase{"TransformWithoutValue", S{"a.rez", "--transform"}, false, A::Refuse, "", std::nullopt, "",
                      "--transform"},
        ArgumentsCase{"EncodingWithoutValue", S{"--encoding"}, false, A::Refuse, "", std::nullopt, "", "--encoding"},
        ArgumentsCase{"UnknownEncoding", S{"--encoding", "NOPE", "a.rez"}, false, A::Refuse, "", std::nullopt, "",
                      "unknown encoding NOPE"},
        ArgumentsCase{"UnknownOptionRefused", S{"--fast", "a.rez"}, false, A::Refuse, "", std::nullopt, "", "--fast"},
        ArgumentsCase{"WindowsHelp", S{"/?"}, false, A::Help, "", std::nullopt, "", ""},
        ArgumentsCase{"WindowsHelpAfterTheArchive", S{"a.rez", "/?"}, false, A::Help, "", std::nullopt, "", ""},
        ArgumentsCase{"QuestionMarkAfterDashDashIsAnOperand", S{"--", "/?"}, false, A::Run, "", "/?", "", ""},
        ArgumentsCase{"UnknownOptionAfterTheArchiveIgnored", S{"a.rez", "--bogus", "-x", "b.rez"}, false, A::Run, "",
                      "a.rez", "", ""},
        ArgumentsCase{"KnownOptionsAfterTheArchiveStillCount", S{"a.rez", "--bogus", "--encoding=CP932"}, false, A::Run,
                      "", "a.rez", "CP932", ""},
        ArgumentsCase{"ValueAfterTheArchiveIsNoOption", S{"a.rez", "--transform", "--bogus"}, false, A::Run, "--bogus",
                      "a.rez", "", ""},
        ArgumentsCase{"UnknownOptionLeftToTheToolkit", S{"-platform", "offscreen", "--reverse"}, true, A::Run, "",
                      "offscreen", "", ""}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& p) { return std::string(p.param.label); });

// The start-up timing's flag: off unless given, taken before or after the archive, and not an archive itself.
TEST(ProgramArguments, ReportPainted) {
    EXPECT_FALSE(ParseProgramArguments({"a.rez"}).reportPainted);
    // Both places are tried because a flag the parser did not know would fail differently in each:
    // by the rows above with otherOptions false, it is refused before the archive and silently
    // ignored after it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--report-painted", "a.rez"},
                                                 std::vector<std::string>{"a.rez", "--report-painted"}}) {
        const ProgramArguments parsed = ParseProgramArguments(args);
        EXPECT_EQ(parsed.action, ProgramAction::Run);
        EXPECT_TRUE(parsed.reportPainted);
        EXPECT_EQ(parsed.archive, std::optional<std::string>("a.rez"));
    }
}

TEST(ProgramTexts, UsageAndVersion) {
    const std::string usage = ProgramUsage();
    EXPECT_EQ(usage.rfind("Usage: quillmarsh [OPTIONS] [ARCHIVE]\n", 0), 0u);
    // Only the spellings are searched for, so the order, columns and descriptions of the options
    // can change freely.
    for (const char* option : {"-h,--help", "--version", "--transform PATH", "--encoding NAME", "--report-painted"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // A note must leave the usage text itself untouched: it is appended whole, with a newline
    // before and after.
    EXPECT_EQ(ProgramUsage("Toolkit note."), usage + "\nToolkit note.\n");
    EXPECT_EQ(ProgramVersion(), std::string("quillmarsh ") + QM_VERSION + "\n");
}

}  // namespace
}  // namespace qm
