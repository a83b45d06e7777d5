/*
 * Cuts the bytes from a descriptor into lines, waiting for each no longer than a bound. Bytes
 * after the first newline stay in mPending for the next call: "a\nb" yields "a" and keeps "b".
 */
#include <toolkit/LineReader.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace toolkit {

using std::chrono::milliseconds;

bool LineReader::readLine(std::string* line, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const size_t newline = mPending.find('\n');
        if (newline != std::string::npos) {
            *line = mPending.substr(0, newline);
            mPending.erase(0, newline + 1);
            return true;
        }
        // Buffered lines are handed out before this test, so they outlast the end of input; a rest
        // without a newline stays in mPending.
        if (mFd < 0 || mEnded)
            return false;
        // Past the deadline, what is there already still counts.
        const auto left = std::max(
            milliseconds(0),
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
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
            // End of file and read errors both end the input; the next round then returns false.
            mEnded = true;
            continue;
        }
        mPending.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace toolkit
