// The standard streams of both programs: descriptors 0, 1 and 2 made sure to be open before anything else
// is, and the one line shown when memory runs out.
#pragma once

namespace qm {

/// Opens the null device on each of standard input, output and error that is closed, so that no file the
/// program opens later takes its number (an archive opened as descriptor 1 would receive the output).
/// Call it first thing in main. False when a closed one could not be opened: the program should end then,
/// before it opens anything.
bool EnsureStandardStreams();

/// Writes "Out of memory" and a line end on standard error, without allocating.
void ShowOutOfMemory();

}  // namespace qm
