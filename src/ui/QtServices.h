// The Qt implementations of the message box, dialog and shell services.
#pragma once

#include <QFileDialog>
#include <QPointer>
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
/// Shows a modal box; the button pressed as IDOK / IDYES / IDNO.
int ShowMessageBox(QWidget* parent, const QString& text, const QString& title, std::uint32_t flags);

class QtMessageBoxes final : public MessageBoxService {
public:
    QtMessageBoxes(QWidget* parent, const NameEncoding& encoding) : parent_(parent), encoding_(encoding) {}
    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override;

private:
    QWidget* parent_;
    const NameEncoding& encoding_;
};

class QtDialogs final : public DialogService {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}
    std::string BrowseForFolder(std::string_view title) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                         std::string_view initial) override;

private:
    QWidget* parent_;
    QPointer<QFileDialog> fileDialog_;  // one open-file dialog, reused with each command's title and filter
};

class QtShell final : public ShellService {
public:
    void ShellOpen(std::string_view target) override;
    std::string UniqueTempPath() override;
};

}  // namespace qm
