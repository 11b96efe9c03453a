#include <algorithm>

#include "cli/Commands.h"
#include "platform/Platform.h"

namespace qm::cli {

namespace {

// Where "\" separates folders (Windows), it separates the components of an item path as "/" does: a
// path holding it that names no item as given is read with each "\" as "/". Elsewhere "\" is a character
// of names, as it is in the archive.
void ReadBackslashes(const Session& s, Invocation& inv) {
    if constexpr (kPlatformSeparator != '\\') return;
    const auto read = [&s](std::string& path) {
        if (path.find('\\') == std::string::npos || s.names.Resolve(path)) return;
        std::replace(path.begin(), path.end(), '\\', '/');
    };
    read(inv.dir);
    read(inv.item);
    read(inv.newPath);
    read(inv.toDir);
    for (std::string& item : inv.items) read(item);
}

}  // namespace

int Run(const Invocation& given) {
    if (given.command == Command::Verify) return RunVerify(given);
    if (given.command == Command::Compact) return RunCompact(given);
    if (given.command == Command::Create) return RunCreate(given);
    // The session refers to this copy, whose item paths are read once the table is there.
    Invocation inv = given;
    int status = 0;
    std::unique_ptr<Session> s = Session::Start(inv, status);
    if (!s) return status;
    ReadBackslashes(*s, inv);
    switch (inv.command) {
        case Command::Info:
            status = RunInfo(*s);
            break;
        case Command::Ls:
            status = RunLs(*s);
            break;
        case Command::Find:
            status = RunFind(*s);
            break;
        case Command::Extract:
            status = RunExtract(*s);
            break;
        case Command::Cat:
            status = RunCat(*s);
            break;
        case Command::Replace:
            status = RunReplace(*s);
            break;
        case Command::Add:
            status = RunAdd(*s);
            break;
        case Command::Rm:
            status = RunRm(*s);
            break;
        case Command::Mv:
            status = RunMv(*s);
            break;
        case Command::Mkdir:
            status = RunMkdir(*s);
            break;
        case Command::Verify:
        case Command::Compact:
        case Command::Create:
            break;
    }
    return s->ExitStatus(status);
}

}  // namespace qm::cli
