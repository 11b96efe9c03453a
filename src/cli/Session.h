// One run of a command on an archive: the name encoding, the transform, the open reader and the walked
// item table, with the console behind every GUI service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/NameEncoding.h"
#include "archive/Walk.h"
#include "cli/Arguments.h"
#include "cli/Console.h"
#include "operations/App.h"
#include "operations/ItemNames.h"

namespace qm::cli {

class Session {
public:
    /// Chooses the encoding and the transform, then opens and walks the archive. Null when that fails:
    /// the message is on standard error and `exitStatus` holds 2 (unknown encoding) or 1.
    static std::unique_ptr<Session> Start(const Invocation& inv, int& exitStatus);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// The status to exit with after a command's own: a walk that showed a message (damage or a bad item
    /// type) turns success into failure.
    int ExitStatus(int status) const;
    /// The item that `name` names, or nullopt after the "No such item" line.
    std::optional<std::int32_t> Resolve(std::string_view name);
    /// The items that ITEM `name` names: the one it names exactly (not with -i), else every item whose path
    /// the pattern matches, in table order; "#N" and the root always name one item. Empty when none.
    std::vector<std::int32_t> Select(const std::string& name);
    /// A line of the tool's own on standard error.
    void Error(std::string_view text) { console.Error(text); }

    const Invocation& inv;
    const NameEncoding encoding;
    Console console;
    Services services;
    AppState app;
    ItemNames names;
    WalkReport report;

private:
    Session(const Invocation& inv, NameEncoding encoding, bool showStatus);
};

}  // namespace qm::cli
