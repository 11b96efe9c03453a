// The state of one run: the item table, the reader and the search state.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ArchiveReader.h"
#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"
#include "archive/Walk.h"
#include "operations/Ports.h"

namespace qm {

/// How long a replacement waits by default for another writer's lock on the archive before it fails.
inline constexpr int kWriterLockWaitMs = 5000;

struct SearchState {
    std::string lastInput;
    std::string searchText;
    std::int32_t position = 0;
};

class ExtractObserver;

/// How an extraction treats what it meets. The windows keep the defaults; the command line chooses.
struct ExtractPolicy {
    /// A file that already stands at an output name stays as it is and counts as kept.
    bool keepExisting = false;
    /// A file or directory that fails is shown and passed over, and the rest is extracted.
    bool keepGoing = false;
    /// Told of each item the extraction is done with, on the calling thread; null: nobody.
    ExtractObserver* observer = nullptr;
};

struct AppState {
    ItemTable table;
    ArchiveReader reader;
    SearchState search;
    /// How archive names become file names (UTF-8 on this system). Texts for the services keep the 8-bit names.
    NameEncoding encoding;
    /// Threads that write the files of an extraction; 0: the machine's cores, at most 8. 1 writes each
    /// file in table order on the calling thread.
    int extractWorkers = 0;
    ExtractPolicy extractPolicy;
    /// Milliseconds a replacement waits for another writer's lock before it fails.
    int lockWaitMs = kWriterLockWaitMs;
};

inline WalkServices WalkServicesOf(const Services& s) { return WalkServices{s.tree, s.list, s.messages, s.progress}; }

}  // namespace qm
