#include "StderrPipe.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

StderrPipe::StderrPipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    mReadEnd = ends[0];
    fflush(stderr);
    mSavedStderr = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    // Drains continuously so that writers never block on a full pipe.
    mReader = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(mReadEnd, buffer, sizeof buffer)) > 0) {
            mText.append(buffer, static_cast<size_t>(n));
        }
    });
}

StderrPipe::~StderrPipe() {
    finish();
}

std::string StderrPipe::finish() {
    if (mFinished) {
        return mText;
    }
    mFinished = true;
    // Putting the old stderr back closes the last write end, which ends the reader.
    dup2(mSavedStderr, STDERR_FILENO);
    close(mSavedStderr);
    mReader.join();
    close(mReadEnd);
    return mText;
}

std::vector<std::string> StderrPipe::finishLines() {
    const std::string text = finish();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}
