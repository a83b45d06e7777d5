// Options one build of audioremote-client adds to those every build has: the device's adds
// none (NoBuildOptions.cpp), the host's adds a trace of its calls, and the tests' client the
// misbehaviours the tests need. Each build links exactly one definition.
#pragma once

#include <ostream>

#include "ClientProgram.h"

namespace audioremote {

OptionTaken takeBuildOption(int argc, char** argv, int* i);
void printBuildOptions(std::ostream& out);
// Once every option is read.
void applyBuildOptions(ClientOptions* options, ClientExtras* extras);

}  // namespace audioremote
