// Pipes and descriptor bookkeeping for tests that send descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <android/binder_auto_utils.h>

namespace host_aidl_test {

// Hands tests the real descriptors they send through parcels, with checks to tell whether a
// descriptor is open and whether two numbers refer to one file. A Pipe owns both ends and closes
// them on destruction unless released; after a failed setup its read end is negative.
struct Pipe {
    ndk::ScopedFileDescriptor readEnd;
    ndk::ScopedFileDescriptor writeEnd;

    // A pipe whose read end already holds `text`.
    static Pipe holding(const std::string& text) {
        int fds[2] = {-1, -1};
        Pipe pipe;
        if (::pipe(fds) != 0)
            return pipe;
        pipe.readEnd.set(fds[0]);
        pipe.writeEnd.set(fds[1]);
        if (!text.empty() && ::write(fds[1], text.data(), text.size()) < 0)
            pipe.readEnd.set(-1);
        return pipe;
    }
};

inline bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Duplicates have different numbers but share device and inode; a closed descriptor compares
// false.
inline bool sameFile(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

inline int openDescriptorCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    // Counts "." and ".." and the directory's own descriptor too, so only differences between
    // calls mean anything.
    while (::readdir(dir) != nullptr)
        ++count;
    ::closedir(dir);
    return count;
}

}  // namespace host_aidl_test
