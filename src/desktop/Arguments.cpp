/*
 * Turns the argument list into a ProgramArguments without printing or exiting; the caller acts on
 * the action it finds there. A first pass looks only for help and version, a second drops what is
 * to be ignored after the archive, and the CLI11 parser gets the rest. The encoding name is looked
 * up last, so a parse error is reported before an unknown encoding.
 */
#include "desktop/Arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace qm {

ProgramArguments ParseProgramArguments(const std::vector<std::string>& args, bool otherOptions) {
    ProgramArguments out;
    // Asked for wherever they stand, before anything else is looked at: a wrong value does not hide them.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Whatever follows "--" is an operand, so a "--help" there does not ask for help.
        if (a == "--") break;
        if (a == "--transform" || a == "--encoding") {
            ++i;  // a value, even one that looks like an option
        } else if (a == "-h" || a == "--help" || a == "/?" || a == "--version") {  // no file is named "?"
            out.action = a == "--version" ? ProgramAction::Version : ProgramAction::Help;
            return out;
        }
    }
    // After the archive, further arguments are ignored, options this program does not know among them.
    std::vector<std::string> used;
    bool operand = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // Copied unfiltered, "--" included, so that the parser too reads the rest as operands.
            used.insert(used.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const bool known = a == "--transform" || a == "--encoding" || a == "--report-painted" ||
                           a.starts_with("--transform=") || a.starts_with("--encoding=");
        // "a.rez --foo" loses "--foo" here, while "--foo a.rez" keeps it for the parser to judge.
        // A lone "-" is not dropped.
        if (operand && a.size() > 1 && a[0] == '-' && !known) continue;
        used.push_back(a);
        if (a == "--transform" || a == "--encoding") {
            // The value goes along with its option, so in "--encoding CP932 a.rez" the operand is
            // a.rez and not CP932. When the value is missing, the parser reports it.
            if (i + 1 < args.size()) used.push_back(args[++i]);
        } else if (a.empty() || a[0] != '-') {
            operand = true;
        }
    }

    CLI::App app{"Browse and extract .rez resource archives.", "quillmarsh"};
    // Called without a name, this removes the parser's built-in help flag; the first pass has
    // already answered help.
    app.set_help_flag();
    app.allow_windows_style_options(false);  // "/D/a.rez" is an archive path
    app.allow_extras(otherOptions);
    std::string encodingName;
    std::vector<std::string> operands;
    // One value per option, so an archive standing after it remains an operand.
    app.add_option("--transform", out.transformPath)->allow_extra_args(false);
    app.add_option("--encoding", encodingName)->allow_extra_args(false);
    app.add_flag("--report-painted", out.reportPainted);
    // Collected in a vector so that a second operand is no parse error; only the first is used
    // below.
    app.add_option("ARCHIVE", operands);
    try {
        // The vector form takes the arguments last first.
        std::vector<std::string> reversed(used.rbegin(), used.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        out.action = ProgramAction::Refuse;
        out.error = std::string("quillmarsh: ") + e.what();
        return out;
    }
    out.encoding = NameEncoding::Named(encodingName);
    if (!out.encoding) {
        out.action = ProgramAction::Refuse;
        out.error = "quillmarsh: unknown encoding " + encodingName;
        return out;
    }
    if (!operands.empty()) out.archive = operands.front();
    return out;
}

std::string ProgramUsage(const std::string& toolkitNote) {
    std::string usage =
        "Usage: quillmarsh [OPTIONS] [ARCHIVE]\n"
        "Browse and extract .rez resource archives.\n"
        "\n"
        "Options:\n"
        "  -h,--help          Print this help message and exit\n"
        "  --version          Print the version and exit\n"
        "  --transform PATH   Record transform library (DecodeData/EncodeData)\n"
        "  --encoding NAME    8-bit encoding of the archive's names (e.g. CP932)\n"
        "  --report-painted   Print a line once the named archive's tree is drawn (timing)\n";
    if (!toolkitNote.empty()) usage += "\n" + toolkitNote + "\n";
    return usage;
}

std::string ProgramVersion() { return std::string("quillmarsh ") + QM_VERSION + "\n"; }

}  // namespace qm
