// quillmarsh-cli: browse, extract and patch .rez archives from the command line.
#include <vector>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    qm::platform::PrepareStandardStreams();
    const std::vector<std::string> args = qm::platform::Utf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    int status = 0;
    const std::optional<qm::cli::Invocation> inv =
        qm::cli::ParseArguments(static_cast<int>(pointers.size()), pointers.data(), status);
    if (!inv) return status;
    return qm::cli::Run(*inv);
}
