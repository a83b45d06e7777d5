/*
 * Hands out text from a descriptor line by line, within a time limit. What has been read beyond
 * the current line stays in mPending for the next call, and mEnded remembers that the descriptor
 * has nothing more.
 */
#include <program/LineReader.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace arhost {

bool LineReader::readLine(std::string* line, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const size_t newline = mPending.find('\n');
        if (newline != std::string::npos) {
            *line = mPending.substr(0, newline);
            mPending.erase(0, newline + 1);
            return true;
        }
        if (mFd < 0 || mEnded)
            return false;
        // Worked out anew on each round, so interruptions and partial lines do not stretch the
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{mFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t got = ::read(mFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            mEnded = true;
            continue;
        }
        // One read may bring half a line or several, so the search for a newline starts over.
        mPending.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace arhost
