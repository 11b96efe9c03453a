// Undo and redo of this run's edits: the roots the archive's header named after each edit. An edit leaves
// the previous tree whole in the file until compact, so going back or forward is one write of the root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

class EditHistory {
public:
    struct Root {
        std::int32_t pos = 0;
        std::int32_t size = 0;
        bool operator==(const Root&) const = default;
    };

    /// An edit changed the root from `before` to `after`: the steps ahead of the current one are dropped.
    /// A `before` that is not the current root starts a new history.
    void Edited(Root before, Root after) {
        if (states_.empty() || states_[at_] != before) {
            states_.assign(1, before);
            at_ = 0;
        }
        states_.resize(at_ + 1);
        states_.push_back(after);
        ++at_;
    }
    /// The history ends (another program changed the archive, Replace, compact, close).
    void Clear() {
        states_.clear();
        at_ = 0;
    }
    bool CanUndo() const { return at_ > 0; }
    bool CanRedo() const { return at_ + 1 < states_.size(); }
    /// The root that undo, or redo, writes; valid while CanUndo(), CanRedo().
    Root UndoTarget() const { return states_[at_ - 1]; }
    Root RedoTarget() const { return states_[at_ + 1]; }
    /// The step was written.
    void Undone() { --at_; }
    void Redone() { ++at_; }

private:
    std::vector<Root> states_;
    std::size_t at_ = 0;
};

}  // namespace qm
