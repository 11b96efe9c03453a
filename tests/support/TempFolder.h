// A new, empty folder under the system's temporary folder, made exclusively with a random name.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace qm::testing {

/// The path named by UTF-8 text (the core's convention for paths in strings, also on Windows).
inline std::filesystem::path Utf8Path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
/// A path as UTF-8 text with "/" between its parts.
inline std::string GenericUtf8(const std::filesystem::path& path) {
    const std::u8string s = path.generic_u8string();
    return std::string(s.begin(), s.end());
}

/// Makes a symbolic link; false where the system or the user's rights allow none.
inline bool TryMakeLink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false) {
    std::error_code ec;
    if (folder)
        std::filesystem::create_directory_symlink(target, link, ec);
    else
        std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path p = base / (prefix + std::to_string(random() % 1000000000000ull));
        if (std::filesystem::create_directory(p, ec)) return p;
    }
    return {};
}

}  // namespace qm::testing
