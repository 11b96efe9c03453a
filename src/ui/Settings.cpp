#include "ui/Settings.h"

#include <QSettings>
#include <QStandardPaths>

namespace qm {

namespace {
QString& Path() {
    static QString path;
    return path;
}
}  // namespace

void SetSettingsFile(const QString& path) { Path() = path; }
QString SettingsFile() { return Path(); }

QString DefaultSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quillmarsh/quillmarsh.conf");
}

std::unique_ptr<QSettings> OpenSettings() {
    if (Path().isEmpty()) return nullptr;
    return std::make_unique<QSettings>(Path(), QSettings::IniFormat);
}

QStringList WithRecent(QStringList list, const QString& path) {
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > kRecentMax) list.removeLast();
    return list;
}

}  // namespace qm
