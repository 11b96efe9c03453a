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

std::optional<std::string> ItemComponent(const NameEncoding& encoding, const ItemView& item, char separator) {
    if (HasPathSeparator(item.name) || (item.IsFile() && HasPathSeparator(item.typeText))) return std::nullopt;
    std::string component =
        item.IsFile() ? OutputFileName(encoding, item.name, item.typeText) : encoding.ToUtf8(item.name);
    if (!IsSafeComponent(component, separator)) return std::nullopt;
    return component;
}

bool IsSafeComponent(std::string_view c, char separator) {
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos ||
        c.find('/') != std::string_view::npos)
        return false;
    if (separator != '\\') return true;
    // Windows: a drive or stream prefix, a name that the path rules shorten (trailing dots and blanks are
    // dropped, so "x." would be written as "x"), or a device.
    if (c.find_first_of("\\:") != std::string_view::npos) return false;
    if (c.back() == '.' || c.back() == ' ') return false;
    return !IsWindowsDeviceName(c);
}

}  // namespace qm
