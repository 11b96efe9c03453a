// quillmarsh-cli: browse, extract and patch .rez archives from the command line.
#include "cli/Arguments.h"
#include "cli/Commands.h"

int main(int argc, char** argv) {
    int status = 0;
    const std::optional<qm::cli::Invocation> inv = qm::cli::ParseArguments(argc, argv, status);
    if (!inv) return status;
    return qm::cli::Run(*inv);
}
