// Options one build of audioremote-client adds to those every build has: the device's adds
// none (NoBuildOptions.cpp), the host's adds a trace of its calls, and the tests' client the
// misbehaviours the tests need. Each build links exactly one definition.
#pragma once

#include <ostream>

#include "ClientProgram.h"

namespace audioremote {

// Declares the build's own options beside the client's.
void declareBuildOptions(toolkit::Options& parser);
void printBuildOptions(std::ostream& out);
// Once every option is read.
void applyBuildOptions(ClientOptions* options, ClientExtras* extras);

}  // namespace audioremote
