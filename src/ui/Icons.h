// The program's pictures, drawn at run time: a document and a folder at 16 x 16, the folder at 48 x 48.
#pragma once

#include <QIcon>

namespace qm {

QIcon DocumentIcon();
QIcon FolderIcon();
QIcon ProgramIcon();

}  // namespace qm
