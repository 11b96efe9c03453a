// What the program remembers, per user, under HKEY_CURRENT_USER\Software\Quillmarsh: a key "window/splitter"
// is the value "splitter" of the subkey "window". Never beside the program.
#pragma once

#include "Win32.h"
#include "desktop/Remembered.h"

namespace qm::win32 {

class RegistryStore final : public SettingsStore {
public:
    /// `root` under HKEY_CURRENT_USER.
    explicit RegistryStore(std::wstring root = L"Software\\Quillmarsh") : root_(std::move(root)) {}
    std::optional<std::string> Text(std::string_view key) const override;
    void SetText(std::string_view key, std::string_view value) override;
    std::vector<std::string> List(std::string_view key) const override;
    void SetList(std::string_view key, const std::vector<std::string>& values) override;
    std::string Bytes(std::string_view key) const override;
    void SetBytes(std::string_view key, std::string_view bytes) override;

private:
    /// The subkey and the value name of `key`.
    std::pair<std::wstring, std::wstring> Split(std::string_view key) const;
    std::optional<std::vector<BYTE>> Read(std::string_view key, DWORD type) const;
    void Write(std::string_view key, DWORD type, const void* data, DWORD size);
    std::wstring root_;
};

}  // namespace qm::win32
