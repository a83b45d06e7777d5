// Lines read from a child process's output pipe, each within a time bound.
#pragma once

#include <chrono>
#include <string>

namespace arhost {

class LineReader {
  public:
    // Reads `fd`, which stays its owner's to close.
    void attach(int fd) { mFd = fd; }
    // The next whole line, or false at the end of the output or after `bound`; a last line
    // without its newline is not a line.
    bool readLine(std::string* line, std::chrono::milliseconds bound);

  private:
    int mFd = -1;
    bool mEnded = false;
    std::string mPending;
};

}  // namespace arhost
