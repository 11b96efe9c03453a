#include "operations/PathPattern.h"

#include <cstddef>

namespace qm {

namespace {

// UTF-8 as code points; a byte that starts no valid sequence stands for itself (as U+DC00 + byte), so
// that any text matches only itself.
std::u32string CodePoints(std::string_view s, bool fold) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= s.size();
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto n = static_cast<unsigned char>(s[i + k]);
            valid = (n >> 6) == 2;
            c = (c << 6) | (n & 0x3F);
        }
        if (!valid) {
            out.push_back(0xDC00 + b);
            ++i;
            continue;
        }
        if (fold && c >= 'A' && c <= 'Z') c += 'a' - 'A';
        out.push_back(c);
        i += length;
    }
    return out;
}

template <typename Each>
void ForComponents(std::string_view path, Each each) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) each(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// The set at pattern[at] == '[' against c; `end` gets the position after "]". False with end == at when
// the set is not closed (the "[" is then a plain character).
bool InSet(const std::u32string& p, std::size_t at, char32_t c, std::size_t& end) {
    std::size_t i = at + 1;
    const bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool found = false;
    bool first = true;
    for (; i < p.size() && (first || p[i] != ']'); first = false) {
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            found = found || (c >= p[i] && c <= p[i + 2]);
            i += 3;
        } else {
            found = found || c == p[i];
            ++i;
        }
    }
    if (i >= p.size()) {
        end = at;
        return false;
    }
    end = i + 1;
    return found != negate;
}

}  // namespace

PathPattern::PathPattern(std::string_view pattern, bool ignoreCase) : ignoreCase_(ignoreCase) {
    ForComponents(pattern, [this](std::string_view c) {
        components_.push_back(c == "**" ? std::u32string(1, kAnyComponents) : CodePoints(c, ignoreCase_));
    });
    // A "**" at the end stands for what lies below, one component at least: "a/**" is not "a" itself.
    if (!components_.empty() && components_.back() == std::u32string(1, kAnyComponents))
        components_.insert(components_.end() - 1, std::u32string(1, U'*'));
}

bool PathPattern::IsPattern(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// One component: the usual wildcard walk, going back only to the last "*" met, so that the time stays
// proportional to the pattern's length times the name's.
bool PathPattern::ComponentMatches(const std::u32string& p, const std::u32string& n) const {
    std::size_t pi = 0, ni = 0;
    std::size_t star = std::u32string::npos, starName = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            starName = ni;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == '?') {
                ++pi;
                ++ni;
                continue;
            }
            std::size_t end = pi;
            if (p[pi] == '[') {
                const bool in = InSet(p, pi, n[ni], end);
                if (end != pi) {
                    if (in) {
                        pi = end;
                        ++ni;
                        continue;
                    }
                } else if (n[ni] == '[') {
                    ++pi;
                    ++ni;
                    continue;
                }
            } else if (p[pi] == n[ni]) {
                ++pi;
                ++ni;
                continue;
            }
        }
        if (star == std::u32string::npos) return false;
        pi = star + 1;
        ni = ++starName;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// The components the same way: "**" is the star, every other component matches exactly one.
bool PathPattern::Matches(std::string_view path) const {
    std::vector<std::u32string> names;
    ForComponents(path, [&](std::string_view c) { names.push_back(CodePoints(c, ignoreCase_)); });
    const auto any = [this](std::size_t i) {
        return components_[i].size() == 1 && components_[i][0] == kAnyComponents;
    };
    std::size_t pi = 0, ni = 0;
    std::size_t star = std::u32string::npos, starName = 0;
    while (ni < names.size()) {
        if (pi < components_.size() && any(pi)) {
            star = pi++;
            starName = ni;
            continue;
        }
        if (pi < components_.size() && ComponentMatches(components_[pi], names[ni])) {
            ++pi;
            ++ni;
            continue;
        }
        if (star == std::u32string::npos) return false;
        pi = star + 1;
        ni = ++starName;
    }
    while (pi < components_.size() && any(pi)) ++pi;
    return pi == components_.size() && !names.empty();
}

}  // namespace qm
