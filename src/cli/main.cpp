// quillmarsh-cli: browse, extract and patch .rez archives from the command line.
#include <new>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken by the archive.
    if (!qm::platform::PrepareStandardStreams()) return qm::cli::kExitFailed;
    try {
        const std::vector<std::string> args = qm::platform::Utf8Arguments(argc, argv);
        std::vector<const char*> pointers;
        for (const std::string& a : args) pointers.push_back(a.c_str());
        int status = 0;
        const std::optional<qm::cli::Invocation> inv =
            qm::cli::ParseArguments(static_cast<int>(pointers.size()), pointers.data(), status);
        if (inv) status = qm::cli::Run(*inv);
        // The last buffered bytes go out here: output that cannot be written fails the command.
        if (!qm::cli::FlushStandardOutput() && status == qm::cli::kExitOk) status = qm::cli::kExitFailed;
        // A command stopped by a signal it caught ends as the signal would have ended it, as tar does; one
        // that came after the work was done (an edit's root written, say) changes nothing and is not a failure.
        if (const int signal = qm::platform::InterruptSignal(); signal != 0 && status != qm::cli::kExitOk)
            return 128 + signal;
        return status;
    } catch (const std::bad_alloc&) {
        qm::platform::ShowOutOfMemory();
        return qm::cli::kExitFailed;
    }
}
