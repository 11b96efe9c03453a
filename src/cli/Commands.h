// The commands of quillmarsh-cli, each on a started session; each returns its exit status.
#pragma once

#include "cli/Session.h"

namespace qm::cli {

int RunInfo(Session& s);
int RunLs(Session& s);
int RunFind(Session& s);
int RunExtract(Session& s);
int RunCat(Session& s);
int RunReplace(Session& s);
/// The edits, each one transaction on the session's archive.
int RunAdd(Session& s);
int RunRm(Session& s);
int RunMv(Session& s);
int RunMkdir(Session& s);
/// verify, compact and create open what they read themselves.
int RunVerify(const Invocation& inv);
int RunCompact(const Invocation& inv);
int RunCreate(const Invocation& inv);

/// Parses nothing: starts the session for `inv` and runs its command.
int Run(const Invocation& inv);

}  // namespace qm::cli
