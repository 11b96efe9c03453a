// The command line of quillmarsh-cli: global options, one command and its operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::cli {

enum class Command { Info, Ls, Extract, Cat, Replace, Find, Verify, Compact, Create, Add, Rm, Mv, Mkdir };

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
    bool quiet = false;              // nothing on success (extract, compact, create, add, rm)
    bool verbose = false;            // each path written, added or removed
    bool flat = false;               // files straight into FOLDER, a directory as FOLDER/name
    bool ignoreCase = false;         // ITEM matched ignoring the case of A-Z (extract, rm)
    bool keepExisting = false;       // files that exist stay
    bool keepGoing = false;          // a failed item is passed over
    int jobs = 0;                    // -j; 0: the default
    std::vector<std::string> items;  // extract ITEM...
    std::string item;                // cat, replace, mv
    // replace
    std::string file;
    // find
    std::string text;
    // verify, compact, create
    bool full = false;
    bool force = false;
    std::string out;
    std::string source;  // create FOLDER
    std::string headerFrom;
    std::int64_t volumeSize = 0;
    // add, rm, mv, mkdir (rm takes `items`, mkdir its DIR operands there too)
    std::vector<std::string> paths;  // add PATH...
    std::string toDir;               // add --to; "": the root
    std::int32_t volume = 0;         // add --volume
    bool typeGiven = false;          // add --type
    std::string typeText;
    std::string newPath;  // mv NEWPATH
};

/// Parses argv. Returns the invocation, or nullopt with `exitStatus` set: 0 after --help or --version, 2 on a usage
/// error (the message is already on standard error).
std::optional<Invocation> ParseArguments(int argc, const char* const* argv, int& exitStatus);

}  // namespace qm::cli
