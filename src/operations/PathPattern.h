// Globs over item paths, as the command line selects items with them: "Textures/*.DDS", "**/*.wav".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// A pattern over "/"-joined UTF-8 item paths whose file components are list captions (ItemNames::Path):
/// "*" any run of characters inside one component, "?" one character, "[...]" one character of a set
/// ("a-z" a range; "[!...]" or "[^...]" any character not in it; "[*]" a plain "*"), and "**" standing
/// as a whole component any number of components, none included ("a/**" at the end: what lies below
/// "a", not "a" itself). Empty components ("a//b", a leading
/// "/") are dropped, as in item paths. `ignoreCase` folds A-Z only, as the name search does.
class PathPattern {
public:
    PathPattern(std::string_view pattern, bool ignoreCase);

    bool Matches(std::string_view path) const;

    /// Whether `text` holds "*", "?" or "[", the characters that make it a pattern.
    static bool IsPattern(std::string_view text);

private:
    static constexpr char32_t kAnyComponents = 0xFFFFFFFF;  // a component that is "**"
    bool ComponentMatches(const std::u32string& pattern, const std::u32string& name) const;

    std::vector<std::u32string> components_;
    bool ignoreCase_;
};

}  // namespace qm
