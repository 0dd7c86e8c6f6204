// data_lock.cpp - the data directory's lock: a write lock of the whole pid
// file. Record locks are not inherited by the workers and tasks the server
// forks, and another process can ask who holds one.
#include "data_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostserver {

namespace {

struct flock WholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

std::string PidPath(const std::string &dataDir) { return dataDir + "/" + kPidFileName; }

// The holder of the open file's lock, 0 when nobody holds it.
pid_t HolderOf(int fd)
{
    struct flock probe = WholeFile(F_WRLCK);
    if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid;
}

}  // namespace

bool DataDirLock::Take(const std::string &dataDir, pid_t *holder, std::string *error)
{
    *holder = 0;
    path_ = PidPath(dataDir);
    // A server that ends removes its file: a lock won on a file that is no
    // longer the one the name leads to is taken again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = "cannot open " + path_ + ": " + strerror(errno);
            return false;
        }
        struct flock lock = WholeFile(F_WRLCK);
        if (fcntl(fd, F_SETLK, &lock) != 0) {
            int e = errno;
            *holder = HolderOf(fd);
            close(fd);
            if (e == EACCES || e == EAGAIN) {
                if (*holder == 0)
                    continue;  // it went in between: try again
                return false;
            }
            *error = "cannot lock " + path_ + ": " + strerror(e);
            return false;
        }
        struct stat opened {}, named {};
        if (fstat(fd, &opened) != 0 || stat(path_.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev) {
            close(fd);
            continue;
        }
        std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != (ssize_t)pid.size()) {
            *error = "cannot write " + path_ + ": " + strerror(errno);
            close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }
    *error = "cannot lock " + path_ + ": it keeps being replaced";
    return false;
}

DataDirLock::~DataDirLock()
{
    if (fd_ < 0)
        return;
    // Removed while still held, so no other server has taken the name meanwhile.
    unlink(path_.c_str());
    close(fd_);
}

pid_t DataDirHolder(const std::string &dataDir)
{
    int fd = open(PidPath(dataDir).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    pid_t pid = HolderOf(fd);
    close(fd);
    return pid;
}

}  // namespace hostserver
