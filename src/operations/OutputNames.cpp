#include "operations/OutputNames.h"

#include <array>
#include <cctype>

namespace qm {

namespace {

bool IsWindowsDeviceName(std::string_view c) {
    // The stem before the first "." decides: "nul.txt" is the device NUL.
    std::string stem(c.substr(0, c.find('.')));
    while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
    for (char& ch : stem) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto name : kFixed)
        if (stem == name) return true;
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
    // A digit, or a superscript one, two or three (UTF-8), which Windows takes as the same port.
    const std::string_view n = std::string_view(stem).substr(3);
    return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}

// What Windows forbids in a name besides the separators: the control characters and < > : " | ? *.
constexpr std::string_view kWindowsForbidden{
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
    "\x19\x1a\x1b\x1c\x1d\x1e\x1f<>:\"|?*"};

}  // namespace

void AppendSeparator(std::string& folder, char separator) {
    if (folder.empty() || folder.back() != separator) folder += separator;
}

bool HasPathSeparator(std::string_view text) { return text.find_first_of("\\/") != std::string_view::npos; }

std::string OutputFileName(const NameEncoding& encoding, std::string_view name, std::string_view typeText) {
    std::string out = encoding.ToUtf8(name);
    if (typeText.empty()) return out;  // the bare name, as the list shows it
    out += '.';
    out += encoding.ToUtf8(typeText);
    return out;
}

std::optional<std::string> ItemComponent(const NameEncoding& encoding, const ItemView& item, char separator,
                                         Failure* why) {
    std::string component =
        item.IsFile() ? OutputFileName(encoding, item.name, item.typeText) : encoding.ToUtf8(item.name);
    NameVerdict verdict;
    if (HasPathSeparator(component))
        verdict.rule = NameRule::Separator;  // "\\" too, on every system: it was one where the name was made
    else
        verdict = JudgeComponent(component, separator);
    if (verdict.Usable()) return component;
    if (why) *why = UnusableName(verdict);
    return std::nullopt;
}

NameVerdict JudgeComponent(std::string_view c, char separator) {
    NameVerdict v;
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos) {
        v.rule = NameRule::NotAName;
    } else if (c.find('/') != std::string_view::npos || (separator == '\\' && c.find('\\') != std::string_view::npos)) {
        v.rule = NameRule::Separator;
    } else if (separator != '\\') {
        return v;
    } else if (const auto at = c.find_first_of(kWindowsForbidden); at != std::string_view::npos) {
        // Windows: a drive or stream prefix (":"), a wildcard, a redirection, a control character.
        v.rule = NameRule::ForbiddenCharacter;
        const auto ch = static_cast<unsigned char>(c[at]);
        if (ch < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            v.character = {'\\', 'x', kHex[ch >> 4], kHex[ch & 15]};
        } else {
            v.character.assign(1, c[at]);
        }
    } else if (c.back() == '.' || c.back() == ' ') {
        v.rule = NameRule::TrailingDotOrBlank;  // the path rules would shorten it
    } else if (IsWindowsDeviceName(c)) {
        v.rule = NameRule::DeviceName;
    }
    return v;
}

Failure UnusableName(const NameVerdict& verdict) {
    switch (verdict.rule) {
        case NameRule::None:
            return {};
        case NameRule::NotAName:
            break;
        case NameRule::Separator:
            return {Cause::UnusableName, {}, "The name holds a path separator"};
        case NameRule::ForbiddenCharacter:
            return {Cause::UnusableName, {}, "The name holds a character that Windows forbids: " + verdict.character};
        case NameRule::TrailingDotOrBlank:
            return {Cause::UnusableName, {}, "The name ends with a dot or a blank"};
        case NameRule::DeviceName:
            return {Cause::UnusableName, {}, "The name is a Windows device name"};
    }
    return {Cause::UnusableName};
}

}  // namespace qm
