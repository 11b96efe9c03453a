// The failures of the Python package's extension, turned into the package's exceptions at the edge.
#pragma once

#include <string>

#include "base/Failure.h"

namespace qm::python {

/// A failed operation: the system's message and the cause ("" when none is known), raised as
/// quillmarsh.Error.
struct ScriptError {
    std::string message;
    std::string cause;
};

/// The archive did not open, raised as quillmarsh.OpenError (an OSError) or its subclass for the
/// system's error code (0: none).
struct OpenFailure {
    std::string message;
    std::string cause;
    int code;
    std::string filename;
};

/// An index outside the table, raised as quillmarsh.ItemIndexError (both a KeyError and an IndexError).
struct NoSuchIndex {
    std::string message;
};

}  // namespace qm::python
