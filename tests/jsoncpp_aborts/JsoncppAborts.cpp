// Linked into every test and fuzz program: jsoncpp's internal failures end the process, as they
// do where jsoncpp is built without exceptions. These definitions take the place of the ones
// in the shared libjsoncpp, so no input that reaches jsoncpp wrongly can pass unnoticed.
#include <cstdio>
#include <cstdlib>

#include <json/value.h>

namespace Json {

[[noreturn]] void throwRuntimeError(String const& msg) {
    std::fprintf(stderr, "jsoncpp runtime error (aborts on the device): %s\n", msg.c_str());
    std::abort();
}

[[noreturn]] void throwLogicError(String const& msg) {
    std::fprintf(stderr, "jsoncpp logic error (aborts on the device): %s\n", msg.c_str());
    std::abort();
}

}  // namespace Json
