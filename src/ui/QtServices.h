// The Qt implementations of the message box, dialog and shell services.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

#include "archive/NameEncoding.h"
#include "operations/Ports.h"

class QMessageBox;
class QWidget;

namespace qm {

/// "Description|pattern|Description|pattern" as Qt's name filters ("Description (pattern)").
QStringList ToQtFilters(std::string_view filter);
/// Turns the system's 8-bit text into a QString through the name encoding; "\r\n" becomes "\n".
QString DisplayText(const NameEncoding& encoding, std::string_view text);
/// Gives the box the icon and buttons that the MessageBox flags name.
void ConfigureMessageBox(QMessageBox& box, std::uint32_t flags);
/// Gives the box its title, text, icon and buttons; a non-empty detail becomes its detailed text.
void PrepareMessageBox(QMessageBox& box, const QString& text, const QString& title, std::uint32_t flags,
                       const QString& detail = {});
/// Shows a modal box; the button pressed as IDOK / IDYES / IDNO.
int ShowMessageBox(QWidget* parent, const QString& text, const QString& title, std::uint32_t flags,
                   const QString& detail = {});

class QtMessageBoxes final : public MessageBoxService {
public:
    QtMessageBoxes(QWidget* parent, const NameEncoding& encoding) : parent_(parent), encoding_(encoding) {}
    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override;
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override;

private:
    QWidget* parent_;
    const NameEncoding& encoding_;
};

/// Qt's dialogs remember nothing on disk (no QtProject.conf in the user's configuration folder); done
/// once, by the first QtDialogs.
void DiscardQtDialogState();

class QtDialogs final : public DialogService {
public:
    explicit QtDialogs(QWidget* parent);
    std::string BrowseForFolder(std::string_view title) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    /// As OpenFile, choosing one or more files; it starts and leaves off in the same folder as OpenFile.
    std::vector<std::string> OpenFiles(std::string_view title, std::string_view filter) override;
    std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                         std::string_view initial) override;

    /// Where the next open-file dialog and the next folder browser start ("" = Qt's choice).
    QString OpenFolder() const { return folder_; }
    QString SaveFolder() const { return saveFolder_; }
    void SetFolders(const QString& open, const QString& save) {
        folder_ = open;
        saveFolder_ = save;
    }

private:
    QWidget* parent_;
    QString folder_;      // where the last open-file dialog was left; each new one starts there, with no file name
    QString saveFolder_;  // the folder last chosen in the folder browser
};

class QtShell final : public ShellService {
public:
    void ShellOpen(std::string_view target) override;
    std::string UniqueTempPath() override;
};

}  // namespace qm
