#include "cli/Commands.h"

namespace qm::cli {

int Run(const Invocation& inv) {
    if (inv.command == Command::Verify) return RunVerify(inv);
    if (inv.command == Command::Compact) return RunCompact(inv);
    if (inv.command == Command::Create) return RunCreate(inv);
    int status = 0;
    std::unique_ptr<Session> s = Session::Start(inv, status);
    if (!s) return status;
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
