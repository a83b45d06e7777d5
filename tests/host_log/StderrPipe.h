// Redirects stderr into a pipe while alive and collects what is written.
#pragma once

#include <string>
#include <thread>
#include <vector>

class StderrPipe {
  public:
    StderrPipe();
    ~StderrPipe();
    StderrPipe(const StderrPipe&) = delete;
    StderrPipe& operator=(const StderrPipe&) = delete;

    // Restores stderr and returns everything written meanwhile; call once.
    std::string finish();
    // finish(), split at newlines (each line without its newline).
    std::vector<std::string> finishLines();

  private:
    int mSavedStderr = -1;
    int mReadEnd = -1;
    std::thread mReader;
    std::string mText;
    bool mFinished = false;
};
