// The device's audioremote-client: the options every build has, no more.
#include "BuildOptions.h"

namespace audioremote {

OptionTaken takeBuildOption(int, char**, int*) {
    return OptionTaken::NotMine;
}

void printBuildOptions(std::ostream&) {}

void applyBuildOptions(ClientOptions*, ClientExtras*) {}

}  // namespace audioremote
