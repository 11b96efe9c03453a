#include "ui/QtServices.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryFile>
#include <QUrl>
#include <memory>

namespace qm {

namespace {

QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QStringList ToQtFilters(std::string_view filter) {
    QStringList out;
    const QStringList parts = FromUtf8(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parentheses; a description that already shows them is kept as it is.
        // "*.*" stays as written: the dialog shows names without a dot under it (OpenFileDialog).
        if (description.contains(QLatin1Char('(') + pattern + QLatin1Char(')')))
            out << description;
        else
            out << description + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    if (out.isEmpty() && !parts.isEmpty() && !parts.first().isEmpty()) out << parts.first();
    return out;
}

QString DisplayText(const NameEncoding& encoding, std::string_view text) {
    QString s = QString::fromStdString(encoding.ToUtf8(text));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

void ConfigureMessageBox(QMessageBox& box, std::uint32_t flags) {
    switch (flags & 0xF0u) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case 32u:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    if ((flags & 0x0Fu) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
}

void PrepareMessageBox(QMessageBox& box, const QString& text, const QString& title, std::uint32_t flags,
                       const QString& detail) {
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setDetailedText(detail);
    ConfigureMessageBox(box, flags);
}

int ShowMessageBox(QWidget* parent, const QString& text, const QString& title, std::uint32_t flags,
                   const QString& detail) {
    QMessageBox box(parent);
    PrepareMessageBox(box, text, title, flags, detail);
    const int pressed = box.exec();
    if ((flags & 0x0Fu) == MB_YESNO) return pressed == QMessageBox::Yes ? IDYES : IDNO;
    return IDOK;
}

int QtMessageBoxes::ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) {
    return ShowMessageBox(parent_, DisplayText(encoding_, text), DisplayText(encoding_, title), flags);
}

int QtMessageBoxes::ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                                        std::string_view detail) {
    // A cause is the system's own text or a path, never an archive name: shown by the default rule.
    return ShowMessageBox(parent_, DisplayText(encoding_, text), DisplayText(encoding_, title), flags,
                          DisplayText(NameEncoding(), detail));
}

void DiscardQtDialogState() {
#if !defined(_WIN32)
    // Qt's file dialog keeps its history and view in QSettings(UserScope, "QtProject"): that scope is sent
    // below a path that is no folder, so nothing is written. The program's own settings name their file.
    static const bool moved = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)moved;
#endif
}

QtDialogs::QtDialogs(QWidget* parent) : parent_(parent) { DiscardQtDialogState(); }

std::string QtDialogs::BrowseForFolder(std::string_view title) {
    const QString folder = QFileDialog::getExistingDirectory(parent_, FromUtf8(title), saveFolder_);
    if (!folder.isEmpty()) saveFolder_ = folder;
    return folder.isEmpty() ? std::string() : LocalPath(QDir::toNativeSeparators(folder));
}

namespace {

// Under a filter of "*.*" (every file, on Windows) Qt's own dialog would hide the names without a dot.
void ShowEveryFileUnderStarDotStar(QFileDialog& dialog) {
#if !defined(_WIN32)
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model) return;  // a native dialog
    const auto apply = [model](const QString& nameFilter) {
        if (nameFilter.endsWith(QStringLiteral("(*.*)"))) model->setNameFilters({QStringLiteral("*")});
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, model, apply);
    apply(dialog.selectedNameFilter());
#else
    (void)dialog;
#endif
}

// Title, filters and folder of a new open-file dialog; no file name is selected.
void PrepareOpenFileDialog(QFileDialog& dialog, const QString& title, std::string_view filter, const QString& folder) {
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle(title);
    dialog.setNameFilters(ToQtFilters(filter));
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    ShowEveryFileUnderStarDotStar(dialog);
}

}  // namespace

std::optional<std::string> QtDialogs::OpenFile(std::string_view title, std::string_view filter) {
    // A new dialog each time: a reused one keeps the last chosen file (the open archive, say) selected,
    // and one Enter in Replace... would take it.
    QFileDialog dialog(parent_);
    PrepareOpenFileDialog(dialog, FromUtf8(title), filter, folder_);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QStringList files = accepted ? dialog.selectedFiles() : QStringList();
    folder_ = files.isEmpty() ? dialog.directory().absolutePath() : QFileInfo(files.first()).absolutePath();
    if (files.isEmpty()) return std::nullopt;
    return LocalPath(QDir::toNativeSeparators(files.first()));
}

std::vector<std::string> QtDialogs::OpenFiles(std::string_view title, std::string_view filter) {
    QFileDialog dialog(parent_);
    PrepareOpenFileDialog(dialog, FromUtf8(title), filter, folder_);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QStringList files = accepted ? dialog.selectedFiles() : QStringList();
    folder_ = files.isEmpty() ? dialog.directory().absolutePath() : QFileInfo(files.first()).absolutePath();
    std::vector<std::string> out;
    for (const QString& f : files) out.push_back(LocalPath(QDir::toNativeSeparators(f)));
    return out;
}

std::optional<std::string> QtDialogs::InputText(std::string_view prompt, std::string_view title,
                                                std::string_view initial) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent_, FromUtf8(title), FromUtf8(prompt), QLineEdit::Normal, FromUtf8(initial), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

void QtShell::ShellOpen(std::string_view target) {
    const QString t = QString::fromStdString(std::string(target));
    const QUrl url =
        t.contains(QStringLiteral("://"))
            ? QUrl(t)
            : QUrl::fromLocalFile(QFile::decodeName(QByteArray(target.data(), static_cast<qsizetype>(target.size()))));
    QDesktopServices::openUrl(url);
}

std::string QtShell::UniqueTempPath() {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/quillmarsh-XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open()) return {};
    const QString name = file.fileName();
    file.close();
    return LocalPath(QDir::toNativeSeparators(name));
}

}  // namespace qm
