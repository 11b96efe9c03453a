// The desktop programs' command line: quillmarsh [--transform PATH] [--encoding NAME] [ARCHIVE]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/NameEncoding.h"

namespace qm {

enum class ProgramAction {
    Run,      // open the window (on `archive` when one was named)
    Help,     // print ProgramUsage() and end with status 0
    Version,  // print ProgramVersion() and end with status 0
    Refuse,   // print `error` and end with status 2
};

struct ProgramArguments {
    ProgramAction action = ProgramAction::Run;
    std::string transformPath;
    /// The names' encoding, set when the action is Run.
    std::optional<NameEncoding> encoding;
    /// The first operand; further operands are ignored.
    std::optional<std::string> archive;
    /// --report-painted: a diagnostic for start-up timing. The window prints one line to standard output
    /// once it has painted the tree of the archive named on the command line.
    bool reportPainted = false;
    /// One line saying what is wrong (Refuse).
    std::string error;
};

/// Parses the arguments after the program's path. --help (-h, and "/?" as Windows programs take it) and
/// --version answer even when another argument is wrong. An option the parser does not know is refused
/// unless `otherOptions` (a toolkit takes its own later); it is then skipped. After the archive, such an
/// option is ignored, as further operands are.
ProgramArguments ParseProgramArguments(const std::vector<std::string>& args, bool otherOptions = false);

/// The text --help prints; `toolkitNote` is appended as its last paragraph when not empty.
std::string ProgramUsage(const std::string& toolkitNote = {});
/// "quillmarsh 1.2.3\n".
std::string ProgramVersion();

}  // namespace qm
