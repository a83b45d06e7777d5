#include <toolkit/UsablePaths.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace toolkit {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

}  // namespace

std::string whyNotWritable(const std::string& path) {
    if (path.empty())
        return reason(ENOENT);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return reason(EISDIR);
        // Opened for appending and closed again: what is there stays unchanged.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return reason(errno);
        ::close(fd);
        return "";
    }
    if (errno != ENOENT)
        return reason(errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return reason(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return "";
}

std::string whyNotRunnable(const std::string& path) {
    if (path.empty())
        return reason(ENOENT);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return reason(errno);
    if (S_ISDIR(info.st_mode))
        return reason(EISDIR);
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return reason(EACCES);
    // The kernel starts ELF files and scripts; anything else fails only once spawned.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";  // executable without read permission: the kernel may still start it
    char magic[4] = {};
    const ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    const bool elf = n == 4 && std::memcmp(magic,
                                           "\x7f"
                                           "ELF",
                                           4) == 0;
    const bool script = n >= 2 && magic[0] == '#' && magic[1] == '!';
    return elf || script ? "" : reason(ENOEXEC);
}

}  // namespace toolkit
