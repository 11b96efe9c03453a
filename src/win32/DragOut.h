// Dragging file rows out to Explorer with nothing extracted first: a data object that offers each file's
// descriptor (name, size) and, when the drop target asks, a stream that reads its bytes from the archive.
#pragma once

#include <vector>

#include "Win32.h"
#include "desktop/DragStream.h"

namespace qm::win32 {

/// The data object of a drag: CFSTR_FILEDESCRIPTORW on HGLOBAL and CFSTR_FILECONTENTS (one index per file)
/// on an IStream. Starts with one reference, the caller's.
IDataObject* NewDragDataObject(std::vector<StreamedFile> files);
/// Runs the drag with the files as a copy; returns once the files are dropped or the drag is given up.
void DragFilesOut(std::vector<StreamedFile> files);

}  // namespace qm::win32
