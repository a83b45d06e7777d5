// Lines read from a child process's output pipe, each within a time bound.
#pragma once

#include <chrono>
#include <string>

namespace toolkit {

class LineReader {
  public:
    // Reads `fd`, which stays its owner's to close.
    void attach(int fd) { mFd = fd; }
    // The next whole line, or false at the end of the output or after `bound` (0: only what
    // is there already); a last line without its newline is not a line.
    bool readLine(std::string* line, std::chrono::milliseconds bound);
    // What came after the last newline, once the output ended.
    std::string rest() const { return mEnded ? mPending : std::string(); }

  private:
    int mFd = -1;
    bool mEnded = false;
    std::string mPending;
};

}  // namespace toolkit
