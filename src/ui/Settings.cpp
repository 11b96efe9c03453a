/*
 * Stores and reads remembered values by key in one INI file, whose path is a single string shared
 * by the whole program. The store methods each open the file through OpenSettings, and the end of
 * the QSettings object writes what was changed. With an empty path OpenSettings gives nullptr:
 * reads then return nullopt or something empty, and writes do nothing.
 */
#include "ui/Settings.h"

#include <QSettings>
#include <QStandardPaths>

namespace qm {

namespace {
// A local static is built at first use, so the path can be set or read at any point of the
// program's start.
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

namespace {

// The length is passed because a string_view need not end in a zero. SetText converts its values
// with this too.
QString Key(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

std::optional<std::string> QtSettingsStore::Text(std::string_view key) const {
    const std::unique_ptr<QSettings> settings = OpenSettings();
    // Asking contains first tells a missing key (nullopt) from a stored empty text ("").
    if (!settings || !settings->contains(Key(key))) return std::nullopt;
    return settings->value(Key(key)).toString().toStdString();
}

void QtSettingsStore::SetText(std::string_view key, std::string_view value) {
    if (const std::unique_ptr<QSettings> settings = OpenSettings()) settings->setValue(Key(key), Key(value));
}

std::vector<std::string> QtSettingsStore::List(std::string_view key) const {
    std::vector<std::string> out;
    if (const std::unique_ptr<QSettings> settings = OpenSettings())
        for (const QString& v : settings->value(Key(key)).toStringList()) out.push_back(v.toStdString());
    return out;
}

void QtSettingsStore::SetList(std::string_view key, const std::vector<std::string>& values) {
    const std::unique_ptr<QSettings> settings = OpenSettings();
    if (!settings) return;
    QStringList list;
    for (const std::string& v : values) list << QString::fromStdString(v);
    settings->setValue(Key(key), list);
}

std::string QtSettingsStore::Bytes(std::string_view key) const {
    const std::unique_ptr<QSettings> settings = OpenSettings();
    return settings ? settings->value(Key(key)).toByteArray().toStdString() : std::string();
}

void QtSettingsStore::SetBytes(std::string_view key, std::string_view bytes) {
    // Stored as a QByteArray, not as text, so bytes that are not valid UTF-8 come back unchanged.
    if (const std::unique_ptr<QSettings> settings = OpenSettings())
        settings->setValue(Key(key), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace qm
