// Standard output and error outside the caller's session. Standard error is
// the sysop's channel. A host that runs the door on a pty,
// or hands it one socket for both directions, makes standard error the
// caller's line as well: what is meant for the sysop must then not go there.
#pragma once

#include <string>
#include <string_view>

namespace tolvar {

// True when descriptors 1 and 2 are the same terminal, pipe or socket (or
// when standard error cannot be examined, so nothing leaks to the caller).
bool StandardErrorIsCallersLine();

// Writes `line` and a line end to descriptor 2 in one write; errors are
// dropped, since there is nowhere left to report them.
void WriteStandardErrorLine(std::string_view line);

// Writes `text` to descriptor 1 as it is, for the answers to --help and
// --version, which run instead of a session.
void WriteStandardOutput(std::string_view text);

// The process's working directory, "" when it cannot be named.
std::string WorkingDirectory();

}  // namespace tolvar
