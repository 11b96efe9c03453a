// quillmarsh-cli: browse, extract and patch .rez archives from the command line.
#include <cstdio>
#include <new>

#include "archive/StandardStreams.h"
#include "cli/Arguments.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken by the archive.
    if (!qm::EnsureStandardStreams()) return qm::cli::kExitFailed;
    try {
        int status = 0;
        const std::optional<qm::cli::Invocation> inv = qm::cli::ParseArguments(argc, argv, status);
        if (inv) status = qm::cli::Run(*inv);
        // The last buffered bytes go out here: output that cannot be written fails the command.
        if (!qm::cli::FlushStandardOutput() && status == qm::cli::kExitOk) status = qm::cli::kExitFailed;
        return status;
    } catch (const std::bad_alloc&) {
        qm::ShowOutOfMemory();
        return qm::cli::kExitFailed;
    }
}
