// The Upkeep menu's window part: the save dialog for a new archive and a progress window with Cancel, in
// front of the main window while the work runs on a thread of its own.
#pragma once

#include <string>

#include "Win32.h"
#include "desktop/UpkeepFlows.h"

namespace qm::win32 {

class Upkeep final : public UpkeepView {
public:
    void SetOwner(HWND owner, HINSTANCE instance) {
        owner_ = owner;
        instance_ = instance;
    }
    /// The folder the save dialog starts in; the one last chosen afterwards.
    std::string& SaveFolder() { return saveFolder_; }
    /// Test hook: the save dialog answers `path` without showing.
    void AnswerOutput(std::string path) { answerOutput_ = std::move(path); }

    std::optional<std::string> AskOutput(const char* title) override;
    void RunWithProgress(const char* label, const std::function<void(ProgressSink&)>& work) override;

private:
    HWND owner_ = nullptr;
    HINSTANCE instance_ = nullptr;
    std::string saveFolder_;
    std::string answerOutput_;
};

}  // namespace qm::win32
