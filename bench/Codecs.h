// The JSON work of each path, twice: as the library does it (its own helpers and key names),
// and as lean as jsoncpp allows (keys not copied, one lookup per member, no extra passes).
#pragma once

#include <cstdint>
#include <string>

#include "Messages.h"

namespace ar_bench {

enum class CodecPath { kOpen, kClose, kSetParameter, kWrite, kRead };

// One implementation of every path's JSON work.
struct Codec {
    // The request text of `path`; `len` is the stream length where the path has one.
    void (*request)(CodecPath path, uint32_t len, std::string& out);
    // The session id in an open request's answer.
    int32_t (*sessionId)(const std::string& answer);
    // Parses a postMsg text and reads the members its handler reads; 0 when all are there.
    int32_t (*post)(const PostCase& post);
};

const Codec& leanCodec();
const Codec& libraryCodec();

}  // namespace ar_bench
