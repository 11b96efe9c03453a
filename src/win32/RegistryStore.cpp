/*
 * Keeps settings in the current user's part of the registry as text, string lists or raw bytes.
 * The getters go through Read and the setters through Write, and both use Split to find the subkey
 * and value name, so a setting is read back from where it was written. A value that is absent or
 * of another type reads as not there, and a failed write is dropped silently.
 */
#include "RegistryStore.h"

namespace qm::win32 {

// Cuts at the last slash and turns the earlier ones into backslashes: "a/b/c" gives root_\a\b and
// "c". A key without a slash is a value directly under root_.
std::pair<std::wstring, std::wstring> RegistryStore::Split(std::string_view key) const {
    const std::wstring wide = Wide(std::string(key));
    const std::size_t slash = wide.rfind(L'/');
    if (slash == std::wstring::npos) return {root_, wide};
    std::wstring sub = wide.substr(0, slash);
    for (wchar_t& c : sub)
        if (c == L'/') c = L'\\';
    return {root_ + L"\\" + sub, wide.substr(slash + 1)};
}

std::optional<std::vector<BYTE>> RegistryStore::Read(std::string_view key, DWORD type) const {
    const auto [sub, name] = Split(key);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD got = 0;
    DWORD size = 0;
    std::optional<std::vector<BYTE>> out;
    // Without a buffer this query fetches just the type and the byte count, so memory is taken
    // only for a fitting value.
    if (RegQueryValueExW(handle, name.c_str(), nullptr, &got, nullptr, &size) == ERROR_SUCCESS && got == type &&
        size <= (1u << 20)) {  // a remembered value is small; anything larger is not ours
        std::vector<BYTE> data(size);
        // Fails if the value grew since the size query, leaving out empty; if it shrank, size now
        // holds the smaller count.
        if (RegQueryValueExW(handle, name.c_str(), nullptr, &got, data.data(), &size) == ERROR_SUCCESS) {
            data.resize(size);
            out = std::move(data);
        }
    }
    RegCloseKey(handle);
    return out;
}

void RegistryStore::Write(std::string_view key, DWORD type, const void* data, DWORD size) {
    const auto [sub, name] = Split(key);
    HKEY handle = nullptr;
    // Opens the subkey or creates it with its missing parents, so a first write needs no setup.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(handle);
}

namespace {

std::wstring WideOf(const std::vector<BYTE>& data) {
    // An odd trailing byte is dropped: 5 bytes make 2 characters.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::copy_n(data.data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    return text;
}

}  // namespace

std::optional<std::string> RegistryStore::Text(std::string_view key) const {
    const auto data = Read(key, REG_SZ);
    if (!data) return std::nullopt;
    std::wstring text = WideOf(*data);
    // Stored text may lack its closing null, so it ends at the first null or at the data's end.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return Utf8(text);
}

void RegistryStore::SetText(std::string_view key, std::string_view value) {
    const std::wstring text = Wide(std::string(value));
    // The size is in bytes and counts the closing null: "ab" takes 6.
    Write(key, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::vector<std::string> RegistryStore::List(std::string_view key) const {
    std::vector<std::string> out;
    const auto data = Read(key, REG_MULTI_SZ);
    if (!data) return out;
    const std::wstring all = WideOf(*data);
    for (std::size_t at = 0; at < all.size();) {
        // The cap keeps a last entry that has no null after it.
        const std::size_t end = std::min(all.find(L'\0', at), all.size());
        if (end == at) break;  // the list's closing empty string
        out.push_back(Utf8(all.substr(at, end - at)));
        at = end + 1;
    }
    return out;
}

void RegistryStore::SetList(std::string_view key, const std::vector<std::string>& values) {
    std::wstring all;
    // Empty strings are left out, since List would take one for the end and lose what follows.
    for (const std::string& v : values)
        if (!v.empty()) all += Wide(v) + L'\0';
    all += L'\0';
    Write(key, REG_MULTI_SZ, all.data(), static_cast<DWORD>(all.size() * sizeof(wchar_t)));
}

std::string RegistryStore::Bytes(std::string_view key) const {
    // A missing value and one of zero bytes both give an empty string.
    const auto data = Read(key, REG_BINARY);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

void RegistryStore::SetBytes(std::string_view key, std::string_view bytes) {
    Write(key, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

}  // namespace qm::win32
