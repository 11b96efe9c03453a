// The drag-out's Qt side: the private temporary folder and the file URLs handed to the drop target.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/DragOut.h"

class QMimeData;
class QTemporaryDir;

namespace qm {

/// A QTemporaryDir under the user's temporary folder, readable by its owner only.
class QtDragFolder final : public DragFolder {
public:
    QtDragFolder();
    ~QtDragFolder() override;
    std::string Renew(std::string* error) override;
    std::string Folder() const override;

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

/// File URLs for local paths, as text/uri-list data.
QMimeData* UrlMimeData(const std::vector<std::string>& paths);

}  // namespace qm
