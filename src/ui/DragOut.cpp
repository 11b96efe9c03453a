/*
 * Keeps one temporary folder for dragged files and turns file paths into the URL list a drop
 * target receives.
 */
#include "ui/DragOut.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "operations/Extract.h"

namespace qm {

QtDragFolder::QtDragFolder() = default;
// Defined here, where QTemporaryDir is a complete type that `dir_` can delete.
QtDragFolder::~QtDragFolder() = default;

std::string QtDragFolder::Renew(std::string* error) {
    dir_.reset();  // removes the last drag's folder
    // QTemporaryDir makes the folder readable by its owner only.
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmarsh-drag-XXXXXX"));
    if (!dir_->isValid()) {
        if (error) *error = dir_->errorString().toStdString();
        // After a failure Folder also returns an empty string, not a path that was never made.
        dir_.reset();
        return {};
    }
    return Folder();
}

std::string QtDragFolder::Folder() const {
    if (!dir_) return {};
    std::string folder = QFile::encodeName(dir_->path()).toStdString();
    AppendSeparator(folder);
    return folder;
}

QMimeData* UrlMimeData(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
    // Has no parent, so the caller takes ownership.
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

}  // namespace qm
