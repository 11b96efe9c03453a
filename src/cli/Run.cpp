#include "cli/Commands.h"

namespace qm::cli {

int Run(const Invocation& inv) {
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
    }
    return s->ExitStatus(status);
}

}  // namespace qm::cli
