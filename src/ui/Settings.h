// What the desktop program remembers between runs, in one settings file (QSettings, INI format).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "desktop/Remembered.h"

class QSettings;

namespace qm {

/// The file that the window reads at its start and writes at its end; "" (the default): nothing is
/// remembered. Set before the window is made.
void SetSettingsFile(const QString& path);
QString SettingsFile();
/// quillmarsh/quillmarsh.conf in the user's configuration folder.
QString DefaultSettingsFile();
/// The settings file opened, or nullptr when none is set.
std::unique_ptr<QSettings> OpenSettings();

/// The settings file as the desktop layer's store, opened anew at each call so that what another window
/// wrote is seen; nothing is read or written while no file is set.
class QtSettingsStore final : public SettingsStore {
public:
    std::optional<std::string> Text(std::string_view key) const override;
    void SetText(std::string_view key, std::string_view value) override;
    std::vector<std::string> List(std::string_view key) const override;
    void SetList(std::string_view key, const std::vector<std::string>& values) override;
    std::string Bytes(std::string_view key) const override;
    void SetBytes(std::string_view key, std::string_view bytes) override;
};

}  // namespace qm
