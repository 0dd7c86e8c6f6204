// data_lock.h - one host server per data directory. A running server holds a
// lock on hostserver.pid in its data directory, with its pid written there:
// a second server is refused with the running one's pid instead of taking
// over its queues, host log and journal, and "hostserver --status" and
// "--stop" find the running one. The lock goes with the process however it
// ends (a kill -9 too), so a pid file left behind never blocks a start.
#ifndef HOSTSERVER_DATA_LOCK_H
#define HOSTSERVER_DATA_LOCK_H

#include <string>
#include <sys/types.h>

namespace hostserver {

constexpr const char *kPidFileName = "hostserver.pid";

class DataDirLock {
  public:
    DataDirLock() = default;
    ~DataDirLock();
    DataDirLock(const DataDirLock &) = delete;
    DataDirLock &operator=(const DataDirLock &) = delete;

    // Takes the data directory for this process and writes its pid. False when
    // another server holds it (its pid in *holder) or the file cannot be made
    // (*error says why, naming the file).
    bool Take(const std::string &dataDir, pid_t *holder, std::string *error);

  private:
    int fd_ = -1;
    std::string path_;
};

// The pid of the host server that holds dataDir, 0 when none does.
pid_t DataDirHolder(const std::string &dataDir);

}  // namespace hostserver

#endif
