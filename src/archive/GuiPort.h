// The GUI services that the directory walk needs: the tree, the list's clearing and the message box.
// The Qt program implements them; tests record them.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm {

// Windows MessageBox flag and result values, kept as the program's own vocabulary.
inline constexpr std::uint32_t MB_OK = 0;
inline constexpr std::uint32_t MB_YESNO = 4;
inline constexpr std::uint32_t MB_ICONERROR = 16;
inline constexpr std::uint32_t MB_ICONEXCLAMATION = 48;
inline constexpr std::uint32_t MB_ICONINFORMATION = 64;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

/// A tree node's position in the tree's own numbering: the order in which nodes were added, from 0.
using NodeId = std::int32_t;
inline constexpr NodeId kNoNode = -1;

class TreeSink {
public:
    virtual ~TreeSink() = default;
    virtual void RemoveAllNodes() = 0;
    /// Adds a node under `parent` (kNoNode: at the top level) with image 0; returns its position.
    virtual NodeId AddNode(NodeId parent, std::string_view text, std::int32_t data) = 0;
    virtual void ExpandNode(NodeId node) = 0;
};

class ListSink {
public:
    virtual ~ListSink() = default;
    virtual void DeleteAllRows() = 0;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    /// Shows a modal box; returns the button pressed (IDOK, IDYES, IDNO).
    virtual int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) = 0;
    /// The same box with the cause of a failure as its detail, shown apart from the text, which stays
    /// exactly as given. An empty detail is the plain box.
    virtual int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                                    std::string_view detail) {
        (void)detail;
        return ShowMessage(text, title, flags);
    }
};

/// The one control of long work (the walk, extraction, drag-out, verify, compact, create): how far it is
/// (status bar repaint, progress bar) and whether to stop. Optional everywhere. The calls come from the
/// thread that runs the work, which for upkeep in the desktop program is a worker thread: a sink that
/// another thread reads or cancels keeps that state atomic.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    /// done of total units (bytes of the main file for a walk, bytes of data for an extraction or upkeep).
    virtual void Progress(std::int64_t done, std::int64_t total) = 0;
    /// Whether the user asked to stop. Long work asks between two items and then ends as cancelled:
    /// what was done stays, no failure is reported.
    virtual bool Cancelled() { return false; }
    /// The work starts on its next file item (an extraction's), before it says so in the status.
    virtual void ItemStarted() {}
};

inline bool CancelRequested(ProgressSink* sink) { return sink && sink->Cancelled(); }

}  // namespace qm
