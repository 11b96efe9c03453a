// Fuzz target: quillmarsh-cli's argument parsing and command dispatch, in-process. Input: the arguments,
// each ended by a zero byte, an empty one ending the list, then the bytes of "a.rez" (at most 32 KiB;
// "a_1.rez" is a copy, "new.bin" a small file to replace with). The command runs in a fresh folder that
// holds these files; a command line naming a path outside it (absolute, or through "..") or a transform
// library that exists is not run. Parsing must end in an invocation or a status; a run in 0, 1 or 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"

namespace {

namespace fz = qm::fuzz;

constexpr std::size_t kMaxArchive = 32 * 1024;
constexpr std::size_t kMaxArguments = 12;

// A relative path with no ".." component: it stays in the working folder, where no link stands.
bool Inside(std::string_view path) {
    if (path.empty() || path[0] == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

bool Sandboxed(const qm::cli::Invocation& inv) {
    if (!Inside(inv.archive) || !Inside(inv.folder)) return false;
    if (inv.command == qm::cli::Command::Replace && !Inside(inv.file)) return false;
    if (inv.transformPath.empty()) return true;
    // A name without "/" would be looked up on the library path; an existing file would be loaded.
    std::error_code ec;
    return Inside(inv.transformPath) && inv.transformPath.find('/') != std::string::npos &&
           !std::filesystem::exists(inv.transformPath, ec) && !ec;
}

// The working folder of the process for as long as it lives.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        entered_ = saved_ >= 0 && ::chdir(folder.c_str()) == 0;
    }
    ~InFolder() {
        if (saved_ < 0) return;
        QM_CHECK(::fchdir(saved_) == 0);
        ::close(saved_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    bool Entered() const { return entered_; }

private:
    int saved_;
    bool entered_ = false;
};

}  // namespace

QM_FUZZ_TARGET(cli) {
    fz::Bytes in(data, size);
    std::vector<std::string> args{"quillmarsh-cli"};
    while (!in.Empty()) {
        const std::string_view arg = in.Text();
        if (arg.empty()) break;
        if (args.size() > kMaxArguments) return 0;
        args.emplace_back(arg);
    }
    auto archive = in.Rest();
    if (archive.size() > kMaxArchive) archive = archive.first(kMaxArchive);

    const std::filesystem::path work = fz::Scratch() / "cli";
    fz::RemoveTree(work, false);
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    static constexpr std::uint8_t kNewData[] = {'n', 'e', 'w', '\n'};
    if (!fz::WriteBytes(work / "a.rez", archive) || !fz::WriteBytes(work / "a_1.rez", archive) ||
        !fz::WriteBytes(work / "new.bin", kNewData))
        return 0;

    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    InFolder here(work);
    QM_CHECK(here.Entered());
    int status = -1;
    const std::optional<qm::cli::Invocation> inv =
        qm::cli::ParseArguments(static_cast<int>(args.size()), argv.data(), status);
    if (!inv) {
        QM_CHECK(status == 0 || status == 2);
        return 0;
    }
    if (!Sandboxed(*inv)) return 0;
    status = qm::cli::Run(*inv);
    QM_CHECK(status >= 0 && status <= 2);
    std::fflush(stdout);

    // Whatever ran made only files and folders.
    fz::Tree made;
    QM_CHECK(fz::ListTree(".", made));
    for (const auto& [path, entry] : made) QM_CHECK(entry.kind != fz::Entry::Kind::Other);
    return 0;
}
