// The command line of quillmarsh-cli: global options, one command and its operands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm::cli {

enum class Command { Info, Ls, Extract, Cat, Replace, Find };

struct Invocation {
    std::string transformPath;  // --transform; empty: the library beside the executable, else built-in
    std::string encodingName;   // --encoding; empty: the default rule
    Command command = Command::Info;
    std::string archive;
    // ls
    bool longFormat = false;
    bool json = false;
    std::string dir;  // ls DIR
    // extract
    std::string folder = ".";
    bool quiet = false;
    int jobs = 0;  // -j; 0: the default
    std::vector<std::string> items;  // extract ITEM...
    std::string item;                // cat, replace
    // replace
    std::string file;
    // find
    std::string text;
};

/// Parses argv. Returns the invocation, or nullopt with `exitStatus` set: 0 after --help, 2 on a usage
/// error (the message is already on standard error).
std::optional<Invocation> ParseArguments(int argc, const char* const* argv, int& exitStatus);

}  // namespace qm::cli
