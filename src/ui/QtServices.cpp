#include "ui/QtServices.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QTemporaryFile>
#include <QUrl>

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

int ShowMessageBox(QWidget* parent, const QString& text, const QString& title, std::uint32_t flags) {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    ConfigureMessageBox(box, flags);
    const int pressed = box.exec();
    if ((flags & 0x0Fu) == MB_YESNO) return pressed == QMessageBox::Yes ? IDYES : IDNO;
    return IDOK;
}

int QtMessageBoxes::ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) {
    return ShowMessageBox(parent_, DisplayText(encoding_, text), DisplayText(encoding_, title), flags);
}

std::string QtDialogs::BrowseForFolder(std::string_view title) {
    const QString folder = QFileDialog::getExistingDirectory(parent_, FromUtf8(title));
    return folder.isEmpty() ? std::string() : LocalPath(QDir::toNativeSeparators(folder));
}

std::optional<std::string> QtDialogs::OpenFile(std::string_view title, std::string_view filter) {
    if (!fileDialog_) {
        fileDialog_ = new QFileDialog(parent_);
        fileDialog_->setFileMode(QFileDialog::ExistingFile);
        fileDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    }
    fileDialog_->setWindowTitle(FromUtf8(title));
    fileDialog_->setNameFilters(ToQtFilters(filter));
    if (fileDialog_->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = fileDialog_->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return LocalPath(QDir::toNativeSeparators(files.first()));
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
