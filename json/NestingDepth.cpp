#include "json/NestingDepth.h"

#include <bitset>
#include <cstddef>
#include <cstring>

namespace VIR_AUDIO_REMOTE {
namespace JsonUtil {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The open containers, innermost last: one bit each (set for an array), so that every text,
// however deep, is measured without a heap allocation.
class Openers {
  public:
    size_t size() const { return mDepth; }
    bool empty() const { return mDepth == 0; }
    void push(char opener) { mArrays[mDepth++] = opener == '['; }
    void pop() { --mDepth; }
    char closerOfLast() const { return mArrays[mDepth - 1] ? ']' : '}'; }

  private:
    std::bitset<kMaxNestedValues> mArrays;
    size_t mDepth = 0;
};

// The index of the quote that closes a string whose text starts at `from`, or the size when
// none does. Texts may be a megabyte long, so the quotes and backslashes are found with memchr
// rather than one character at a time, and each part of the text is searched only once.
size_t StringEnd(const std::string& text, size_t from) {
    const char* const begin = text.data();
    const size_t size = text.size();
    auto next = [begin, size](size_t at, char c, size_t end) {
        const void* found = at < end ? std::memchr(begin + at, c, end - at) : nullptr;
        return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - begin)
                                : size;
    };
    size_t quote = next(from, '"', size);
    for (;;) {
        const size_t escape = next(from, '\\', quote);
        if (escape == size) {
            return quote;
        }
        // A backslash takes the character after it, which may be the quote found.
        from = escape + 2;
        if (from >= size) {
            return size;
        }
        if (from > quote) {
            quote = next(from, '"', size);
        }
    }
}

}  // namespace

// Follows the reader: strings and comments are skipped as it skips them, and inside a
// container nested kMaxNestedValues deep anything but its closer makes the reader read one
// value deeper, which is where it gives up. Where the reader would stop with a plain syntax
// error first (an unmatched closer, an unterminated comment) the text is left to it.
bool NestingWithinLimit(const std::string& text) {
    Openers openers;
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (IsSpace(c)) {
            continue;
        }
        if (openers.size() == static_cast<size_t>(kMaxNestedValues)) {
            if (c != openers.closerOfLast()) {
                return false;
            }
            openers.pop();
            continue;
        }
        switch (c) {
            case '[':
            case '{':
                openers.push(c);
                break;
            case ']':
            case '}':
                if (openers.empty() || c != openers.closerOfLast()) {
                    return true;
                }
                openers.pop();
                break;
            case '"':
                i = StringEnd(text, i + 1);
                break;
            case '/':
                if (i + 1 < size && text[i + 1] == '*') {
                    const size_t end = text.find("*/", i + 2);
                    if (end == std::string::npos) {
                        return true;
                    }
                    i = end + 1;
                } else if (i + 1 < size && text[i + 1] == '/') {
                    while (i + 1 < size && text[i + 1] != '\n' && text[i + 1] != '\r') {
                        ++i;
                    }
                }
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace JsonUtil
}  // namespace VIR_AUDIO_REMOTE
