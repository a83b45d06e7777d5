// audioremote-client run as a child process: its stdin and stdout are pipes to this process,
// its stderr (the log) is this process's. Killing it is a crash, not a shutdown.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <program/LineReader.h>

namespace arhost {

class ClientProcess {
  public:
    // Starts `argv` with `environment` ("NAME=value") over this process's own; false with the
    // reason in `error` when it cannot be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::string* error);
    // Kills a child still running.
    ~ClientProcess();

    pid_t pid() const { return mPid; }
    // The next line it prints, or false at the end of its output or after `bound`.
    bool readLine(std::string* line, std::chrono::milliseconds bound);
    bool writeLine(const std::string& line);
    // SIGKILL, then reap: true once it is gone, with its peak resident size.
    bool kill(long* peakRssKb, int* waitStatus);

  private:
    pid_t mPid = -1;
    int mStdin = -1;
    int mStdout = -1;
    LineReader mOutput;
};

}  // namespace arhost
