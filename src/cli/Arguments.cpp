/*
 * Turns the command line into an Invocation. The options and commands are declared on a CLI11 app
 * and bound to the fields of one Invocation, which the parse fills in. A scan made before the
 * parse reports an unknown command with the list of known ones, and after a parse that leaves
 * words over, a lookup across the commands tells where a misplaced option belongs. Each return
 * without an Invocation has set exitStatus: 0 for help and version, kExitUsage for errors. On
 * success exitStatus is left as it was.
 */
#include "cli/Arguments.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/CliTexts.h"

namespace qm::cli {

namespace {

// Whether `word` is an option, of the tool or of a command, whose value is the next word ("-o FOLDER").
bool ValueFollows(const CLI::App& app, std::string_view word) {
    // A word with '=' already holds its value, and a short option longer than two characters has
    // its value or more flags attached. So "-o" goes on to the lookup, while "-j4" and "--jobs=4"
    // do not take the next word.
    if (word.find('=') != std::string_view::npos || (!word.starts_with("--") && word.size() != 2)) return false;
    const std::string name(word);
    const auto takes = [&](const CLI::App& a) {
        const CLI::Option* option = a.get_option_no_throw(name);
        // A flag expects no items, so "-q" gives false here and the word after it is judged by
        // itself.
        return option && option->get_items_expected_min() > 0;
    };
    // The command is not known yet while the words are scanned, so the global options and then
    // those of every command are tried.
    if (takes(app)) return true;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (takes(*sub)) return true;
    return false;
}

// The first word that is neither an option nor its value, when it names no command.
std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // After "--" words are no longer options, and the decision is left to the parser.
        if (word == "--") return std::nullopt;
        if (word.starts_with("-")) {
            // Steps over the value as well: in "--encoding X ls A" the word judged as the command
            // is "ls", not "X".
            if (ValueFollows(app, word)) ++i;
            continue;
        }
        // The first plain word decides. Once it names a command, the words after it are that
        // command's arguments and are not looked at.
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == word) return std::nullopt;
        return std::string(word);
    }
    // With no plain word at all there is nothing to call unknown; "--help" alone or a missing
    // command is handled by the parse.
    return std::nullopt;
}

// The option that `arg` gives: "--name" of "--name=value", "-x" of "-xVALUE" or "-xy".
std::string OptionName(std::string_view arg) {
    // Without '=' find() gives npos, and substr() then keeps the whole word.
    if (arg.starts_with("--")) return std::string(arg.substr(0, arg.find('=')));
    return std::string(arg.substr(0, 2));
}

// For an option that no command took: the line that says where it belongs, or "" when no command has it.
std::string WhereItBelongs(const CLI::App& app, const CLI::App* command, std::string_view arg) {
    if (!arg.starts_with("-") || arg == "-" || arg == "--") return {};
    const std::string name = OptionName(arg);
    // The command has this option and still it was left over, so it stood where the command could
    // not take it, before the command's name.
    if (command && command->get_option_no_throw(name)) return name + kOptionOf + command->get_name() + kPutAfter;
    std::string owners;
    // Collects the owners in the order of declaration: "--json" gives "info, ls, find, verify".
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->get_option_no_throw(name)) owners += (owners.empty() ? "" : ", ") + sub->get_name();
    if (owners.empty()) return {};
    if (!command) return name + kOptionOf + owners + kPutAfter;
    return name + kNotOptionOf + command->get_name() + kOnlyOf + owners;
}

}  // namespace

// Works in a fixed order: declare everything, look for an unknown command, parse, map the parsed
// command to its enum value, then check values that the parser accepts but the commands do not.
std::optional<Invocation> ParseArguments(int argc, const char* const* argv, int& exitStatus) {
    Invocation inv;
    CLI::App app{"Browse, extract and patch .rez resource archives.", "quillmarsh-cli"};
    // Exactly one command must be given, which the chain of parsed() tests below relies on. Once
    // the maximum is reached, a later word that equals a command's name stays an argument, as
    // "add" does in "mkdir A add".
    app.require_subcommand(1);
    // The commands inherit it: the global options work after the command too ("ls --encoding X A").
    app.fallthrough();
    // This and the settings around it must come before the first add_subcommand(), because a
    // command copies them from its parent when it is created.
    app.allow_windows_style_options(false);  // "/D/" is an archive path on every platform
    app.option_defaults()->always_capture_default(false);
    app.add_option("--transform", inv.transformPath, "Record transform library (DecodeData/EncodeData)")
        ->type_name("PATH");
    app.add_option("--encoding", inv.encodingName, "8-bit encoding of the archive's names (e.g. CP932)")
        ->type_name("NAME");
    app.set_version_flag("--version", std::string("quillmarsh-cli ") + QM_VERSION, "Print the version and exit");

    // Several commands bind the same fields, such as inv.archive, inv.json and inv.quiet. They
    // cannot overwrite each other's values, since one command is parsed per run.
    auto* info = app.add_subcommand("info", "Header check, item counts, volumes and transform");
    // A name without dashes makes a positional argument. Positionals are filled in the order of
    // declaration, so reordering these calls in a command changes its syntax.
    info->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    info->add_flag("--json", inv.json, "One JSON object on one line");

    auto* ls = app.add_subcommand("ls", "List every item below DIR, depth first");
    ls->add_flag("-l", inv.longFormat, "Add kind, position, size and volume");
    ls->add_flag("--json", inv.json, "JSON Lines, one object per item");
    ls->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    ls->add_option("DIR", inv.dir, "Directory inside the archive (default: the root)");

    auto* extract = app.add_subcommand("extract", "Extract items (default: the whole archive) into FOLDER");
    extract->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    extract->add_option("-o,--output", inv.folder, "Destination folder (default: the current folder)")
        ->type_name("FOLDER");
    // The pointer is kept so that --verbose can exclude it; giving both is a parse error,
    // whichever comes first.
    auto* quiet = extract->add_flag("-q,--quiet", inv.quiet, "Nothing on success: no progress, no message");
    extract->add_flag("-v,--verbose", inv.verbose, "Each path written, one a line on standard output")->excludes(quiet);
    extract->add_flag("--flat", inv.flat, "A file ITEM straight into FOLDER, a directory ITEM as FOLDER/name");
    extract->add_flag("-i,--ignore-case", inv.ignoreCase, "Match ITEM ignoring the case of A-Z");
    // Nothing reads this after the parse. The flag spells out the default, and its one effect is
    // to conflict with --keep-existing. The variable must still live until the parse, which writes
    // to it.
    bool overwrite = false;
    auto* keep = extract->add_flag("--keep-existing", inv.keepExisting, "Leave files that exist as they are");
    extract->add_flag("--overwrite", overwrite, "Replace files that exist (the default)")->excludes(keep);
    extract->add_flag("--keep-going", inv.keepGoing, "Report a failed item, extract the rest, then exit 1");
    // Both ends of the range are allowed; 0 or 257 fails the parse and ends with kExitUsage.
    extract->add_option("-j,--jobs", inv.jobs, "Files written by N threads (default: the cores, at most 8)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    extract->add_option("ITEM", inv.items, "Files, directories or patterns (*, ?, [...], **) inside the archive");

    auto* cat = app.add_subcommand("cat", "Write a file's data to standard output");
    cat->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    cat->add_option("ITEM", inv.item, "File inside the archive")->required();

    auto* replace = app.add_subcommand("replace", "Replace a file's data with FILE's contents");
    replace->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    replace->add_option("ITEM", inv.item, "File inside the archive")->required();
    replace->add_option("FILE", inv.file, "File whose contents become the new data")->required();

    auto* find = app.add_subcommand("find", "Items whose name (with its type) contains TEXT, ignoring case");
    find->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    find->add_option("TEXT", inv.text, "Text to look for")->required();
    find->add_flag("--json", inv.json, "JSON Lines, one object per item found");

    auto* verify = app.add_subcommand("verify", "Check the header, the walk and every file's data");
    verify->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    verify->add_flag("--full", inv.full, "Also read every byte of data");
    verify->add_flag("--json", inv.json, "JSON Lines, one object per problem");

    auto* compact = app.add_subcommand("compact", "Write a new archive with only the data still referenced");
    compact->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    compact->add_option("OUT", inv.out, "New main archive file (.rez)")->required();
    compact->add_flag("--force", inv.force, "Replace an existing OUT");
    compact->add_flag("-q,--quiet", inv.quiet, "Nothing on success: no progress, no summary");

    auto* create = app.add_subcommand("create", "Pack a folder's tree into a new archive");
    create->add_option("FOLDER", inv.source, "Folder to pack")->required();
    create->add_option("OUT", inv.out, "New main archive file (.rez)")->required();
    create->add_option("--header-from", inv.headerFrom, "Copy this archive's header (root fields aside)")
        ->type_name("ARCHIVE");
    // The limits are 64-bit, like the largest value they let through is not: 2147483647 is
    // accepted, 2147483648 and 0 are refused.
    create->add_option("--volume-size", inv.volumeSize, "Data in volumes 1, 2, ... of at most BYTES each")
        ->type_name("BYTES")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{2147483647}));
    create->add_flag("--force", inv.force, "Replace an existing OUT");
    create->add_flag("-q,--quiet", inv.quiet, "Nothing on success: no progress, no summary");

    auto* add = app.add_subcommand("add", "Add files and folders, as one change");
    add->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    add->add_option("--to", inv.toDir,
                    "Directory inside the archive to add into, made when missing (default: the root)")
        ->type_name("DIR");
    add->add_option("--volume", inv.volume, "Volume that the new data goes to (default 0: the main file)")
        ->type_name("N")
        ->check(CLI::Range(0, 2147483647));
    // Kept to ask after the parse whether the option was given, which its text alone cannot tell
    // when that text is empty.
    auto* type = add->add_option("--type", inv.typeText, "Type text of the added files instead of their extension")
                     ->type_name("TEXT");
    auto* addQuiet = add->add_flag("-q,--quiet", inv.quiet, "Nothing on success: no progress, no message");
    add->add_flag("-v,--verbose", inv.verbose, "Each item added, one a line on standard output")->excludes(addQuiet);
    add->add_option("PATH", inv.paths, "Files and folders to add")->required();

    auto* rm = app.add_subcommand("rm", "Remove items (a directory with all below it), as one change");
    rm->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    rm->add_flag("-i,--ignore-case", inv.ignoreCase, "Match ITEM ignoring the case of A-Z");
    auto* rmQuiet = rm->add_flag("-q,--quiet", inv.quiet, "Nothing on success: no progress, no message");
    rm->add_flag("-v,--verbose", inv.verbose, "Each item removed, one a line on standard output")->excludes(rmQuiet);
    // Required here but not in extract, where no ITEM means the whole archive: "rm A" alone is
    // refused instead of removing everything.
    rm->add_option("ITEM", inv.items, "Files, directories or patterns (*, ?, [...], **) inside the archive")
        ->required();

    auto* mv = app.add_subcommand("mv", "Rename an item, or move it into another directory");
    mv->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    mv->add_option("ITEM", inv.item, "File or directory inside the archive")->required();
    mv->add_option("NEWPATH", inv.newPath, "Its new path, or an existing directory to move it into")->required();

    auto* mkdir = app.add_subcommand("mkdir", "Make directories with their missing parents, as one change");
    mkdir->add_option("ARCHIVE", inv.archive, "Main archive file (.rez)")->required();
    // The directories to make go into inv.items, the same field that holds the ITEM arguments of
    // extract and rm.
    mkdir->add_option("DIR", inv.items, "Directories inside the archive")->required();

    // Must follow the declarations, since the scan looks up commands and options in the app, and
    // precede the parse, so that "lss A" gets this message and not the library's. It also comes
    // before help: "--help lss" ends here.
    if (const std::optional<std::string> unknown = UnknownCommand(app, argc, argv)) {
        std::cerr << kUnknownCommand << *unknown << '\n' << kCommands;
        for (const CLI::App* sub : app.get_subcommands({})) std::cerr << ' ' << sub->get_name();
        std::cerr << '\n' << kRunWithHelp << '\n';
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    // The order of the handlers matters: help, version and leftover words are all thrown as types
    // derived from ParseError, so the general handler has to stay last or it would report them as
    // plain usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // help() passes on to a command that was already parsed, so "ls --help" prints the help of
        // ls.
        std::cout << app.help();
        exitStatus = 0;
        return std::nullopt;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        exitStatus = 0;
        return std::nullopt;
    } catch (const CLI::CallForVersion& e) {
        // The exception's text is the version string given to set_version_flag().
        std::cout << e.what() << '\n';
        exitStatus = 0;
        return std::nullopt;
    } catch (const CLI::ExtrasError& e) {
        std::cerr << e.what() << '\n';
        // Without an argument get_subcommands() gives the commands parsed, whereas the calls with
        // {} give all those declared. The list can be empty when no command was reached.
        const std::vector<CLI::App*> commands = app.get_subcommands();
        // The true makes it include words left over inside the command, not just those of the app
        // itself.
        for (const std::string& arg : app.remaining(true)) {
            const std::string where = WhereItBelongs(app, commands.empty() ? nullptr : commands.front(), arg);
            if (where.empty()) continue;
            std::cerr << where << '\n';
            // One hint is enough: the first leftover word with a known owner ends the search, and
            // words without one are passed over.
            break;
        }
        std::cerr << kRunWithHelp << '\n';
        exitStatus = kExitUsage;
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        // Missing required arguments, values out of range and excluded pairs such as "-q -v"
        // arrive here.
        std::cerr << e.what() << '\n' << kRunWithHelp << '\n';
        exitStatus = kExitUsage;
        return std::nullopt;
    }

    // One command is certain to have been parsed by now, so the last branch can take mkdir without
    // a test. A new command needs its own branch before it.
    if (info->parsed())
        inv.command = Command::Info;
    else if (ls->parsed())
        inv.command = Command::Ls;
    else if (extract->parsed())
        inv.command = Command::Extract;
    else if (cat->parsed())
        inv.command = Command::Cat;
    else if (replace->parsed())
        inv.command = Command::Replace;
    else if (find->parsed())
        inv.command = Command::Find;
    else if (verify->parsed())
        inv.command = Command::Verify;
    else if (compact->parsed())
        inv.command = Command::Compact;
    else if (create->parsed())
        inv.command = Command::Create;
    else if (add->parsed())
        inv.command = Command::Add;
    else if (rm->parsed())
        inv.command = Command::Rm;
    else if (mv->parsed())
        inv.command = Command::Mv;
    else
        inv.command = Command::Mkdir;
    // Tells an empty --type apart from none, for the code that would otherwise use the file's
    // extension.
    inv.typeGiven = type->count() > 0;

    // required() asks for an argument, not for visible text, so a TEXT of blanks and tabs gets
    // through the parse. An empty text gives npos too and is refused the same way.
    if (inv.command == Command::Find && inv.text.find_first_not_of(" \t") == std::string::npos) {
        std::cerr << kBlankText << '\n';
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    // Tested for extract alone, the one command that binds inv.folder.
    if (inv.command == Command::Extract && inv.folder.empty()) {
        std::cerr << kEmptyFolder << '\n';
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    return inv;
}

}  // namespace qm::cli
