// What the desktop program remembers between runs, in one settings file.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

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

/// The recent-archives list holds at most this many.
inline constexpr int kRecentMax = 8;
/// `list` with `path` first and only once, cut to kRecentMax.
QStringList WithRecent(QStringList list, const QString& path);

namespace setting {
inline constexpr const char* kGeometry = "window/geometry";
inline constexpr const char* kSplitter = "window/splitter";
inline constexpr const char* kListSplit = "window/listSplit";
inline constexpr const char* kViewMode = "view/mode";
inline constexpr const char* kPreview = "view/preview";
inline constexpr const char* kOpenFolder = "dialogs/openFolder";
inline constexpr const char* kSaveFolder = "dialogs/saveFolder";
inline constexpr const char* kRecent = "recent/archives";
}  // namespace setting

}  // namespace qm
