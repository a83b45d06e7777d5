// What audioremote-run checks before it starts: the library loads, the client program can run,
// and every file it is to write can be written. One bad path is one line at once, rather than
// a run that fails at its end with the consequences listed.
#pragma once

#include <string>

#include <program/EndToEnd.h>

namespace arhost {

// "" when the run can start, else the first thing that stops it ("cannot write --wav …: …").
std::string whyRunCannotStart(const RunOptions& options);

// The client program a two-process run starts: --client, else audioremote-client beside this
// program.
std::string clientProgramOf(const RunOptions& options);

}  // namespace arhost
