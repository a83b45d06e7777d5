// The device's audioremote-client: the options every build has, no more.
#include "BuildOptions.h"

namespace audioremote {

void declareBuildOptions(toolkit::Options&) {}

void printBuildOptions(std::ostream&) {}

void applyBuildOptions(ClientOptions*, ClientExtras*) {}

}  // namespace audioremote
