/*
 * test_support.h - what the runtime's tests share: a private data directory
 * per test, helper processes with a line-based conversation over their
 * standard output, and the self-checking message payloads writers put.
 */
#ifndef PLATFORM_RUNTIME_TESTS_TEST_SUPPORT_H
#define PLATFORM_RUNTIME_TESTS_TEST_SUPPORT_H

#include "platform/runtime/host_server.h"
#include "platform/runtime/src/queue_ring.h"
#include "platform/runtime/tests/runtime_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace hostrt_test {

/* The names in a directory other than those expected, blank-separated ("" when none or no directory). */
inline std::string entriesOf(const std::string &dir, const std::vector<std::string> &expected)
{
    std::string names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        bool known = false;
        for (const std::string &e : expected)
            known |= e == name;
        if (!known)
            names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

/* Every test gets its own data directory, and with it its own queues. */
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/hostrt-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir = pattern;
        setenv("HOST_DATA_DIR", dataDir.c_str(), 1);
        ASSERT_EQ(HostRuntimeInit(0, nullptr), 0);
    }
    void TearDown() override
    {
        HostRuntimeTerm();
        /* Every helper has ended by now (killed ones too). What they left is
         * the runtime's to clear at the next listing, and the test checks
         * that it did before it removes the directories itself. */
        HostServerListQueues(nullptr, nullptr);
        HostServerListStatusLines(nullptr, nullptr);
        std::string runtime = runtimeDirOf(dataDir);
        EXPECT_EQ(entriesOf(runtime + "/queues", {".index", ".create"}), "") << "left in " << runtime;
        EXPECT_EQ(entriesOf(runtime + "/status", {}), "") << "left in " << runtime;
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
        std::filesystem::remove_all(dataDir, ignored);
    }
    /* Creates the queue here and opens the creator's handle. */
    HostHandle createHere(const char *name)
    {
        EXPECT_EQ(HostQueueCreate(name, 0, 0), 0);
        HostHandle q = 0;
        EXPECT_EQ(HostQueueOpen(name, 0, &q), 0);
        return q;
    }
    void writeConfig(const std::string &text)
    {
        std::ofstream(dataDir + "/host.ini") << text;
    }
    std::string dataDir;
};

/* A helper process; its standard output is read line by line. */
class Child {
public:
    explicit Child(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {})
    {
        int out[2];
        int in[2];
        /* Not inherited by helpers started later: a helper's input ends when
         * the test closes it, not when every later helper has ended too. */
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<std::string> all(args);
        all.insert(all.begin(), HOSTRT_HELPER);
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        /* extraEnv entries ("NAME=value") replace the inherited ones. */
        std::vector<std::string> env(extraEnv);
        for (char **e = environ; *e; e++) {
            std::string entry(*e);
            bool replaced = false;
            for (const std::string &extra : extraEnv)
                replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, HOSTRT_HELPER, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~Child()
    {
        closeInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    pid_t pid() const { return pid_; }

    /* The next line of output (without its newline); empty after timeoutMs or at the end. */
    std::string readLine(int timeoutMs = 60000)
    {
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            struct pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return std::string();
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return std::string();
            pending_.append(buf, (size_t)n);
        }
    }
    /* Writes to the helper's standard input. */
    void send(const std::string &text)
    {
        if (in_ >= 0 && write(in_, text.data(), text.size()) != (ssize_t)text.size())
            closeInput();
    }
    /* Ends the helper's wait on its standard input. */
    void closeInput()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    /* Waits for the end; the exit status, or -signal. */
    int wait()
    {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return -1000;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    void signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string pending_;
};

/* Payload of message seq of thread of writer: a readable prefix, then bytes that follow from it
 * (never shorter than the prefix). */
inline std::string makePayload(unsigned writer, unsigned thread, unsigned seq, size_t length)
{
    char prefix[64];
    int n = snprintf(prefix, sizeof prefix, "W%u:T%u:S%u:", writer, thread, seq);
    std::string text(prefix, (size_t)n);
    uint32_t x = writer * 2654435761u ^ thread * 40503u ^ seq * 2246822519u;
    while (text.size() < length) {
        x = x * 1103515245u + 12345u;
        text += (char)('a' + (x >> 16) % 26);
    }
    return text;
}

/* Parses a payload's prefix; false when the bytes are not what its writer put. */
inline bool checkPayload(const std::string &text, unsigned &writer, unsigned &thread, unsigned &seq)
{
    if (sscanf(text.c_str(), "W%u:T%u:S%u:", &writer, &thread, &seq) != 3)
        return false;
    return makePayload(writer, thread, seq, text.size()) == text;
}

/* Length of message seq: varied, from the prefix's length up to maxLength. */
inline size_t payloadLength(unsigned thread, unsigned seq, size_t maxLength)
{
    return 24 + (seq * 7919u + thread * 104729u) % (maxLength - 23);
}

/* Every field of a queue's header page that another process could
 * overwrite (the quit flag left out: asking a reader to quit is allowed).
 * The identity fields and the name are also the whole of the named file. */
struct HeaderField {
    const char *name;
    size_t offset;
    size_t size;
};
#define HOSTRT_FIELD(f) {#f, offsetof(hostrt::QueueHeader, f), sizeof(hostrt::QueueHeader::f)}
inline const HeaderField kHeaderFields[] = {
    HOSTRT_FIELD(magic),     HOSTRT_FIELD(version), HOSTRT_FIELD(capacity), HOSTRT_FIELD(creatorPid),
    HOSTRT_FIELD(generation), {"region pid", offsetof(hostrt::QueueHeader, region), 8},
    {"region handle", offsetof(hostrt::QueueHeader, region) + 8, 8}, {"name", offsetof(hostrt::QueueHeader, name), 8},
    {"name end", offsetof(hostrt::QueueHeader, name) + 248, 8},
    HOSTRT_FIELD(dropped),   HOSTRT_FIELD(delivered), HOSTRT_FIELD(cut),   HOSTRT_FIELD(damaged),
    HOSTRT_FIELD(skipped),   HOSTRT_FIELD(wakeWord), HOSTRT_FIELD(retired), HOSTRT_FIELD(pending),
};
#undef HOSTRT_FIELD
inline constexpr size_t kHeaderFieldCount = sizeof kHeaderFields / sizeof kHeaderFields[0];
static_assert(kHeaderFieldCount == 17, "one row per header field");

/* Opens the shared region of a queue as its named file's first page names
 * it (read without mapping the file, as the runtime does); -1 when the
 * region cannot be reached. */
inline int openQueueRegion(const std::string &file, size_t &outBytes)
{
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
    alignas(64) unsigned char page[hostrt::kQueuePageBytes];
    if (fd < 0)
        return -1;
    bool read = pread(fd, page, sizeof page, 0) == (ssize_t)sizeof page;
    close(fd);
    if (!read)
        return -1;
    const auto *h = reinterpret_cast<const hostrt::QueueHeader *>(page);
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd/%d", (int)h->region.pid, (int)h->region.handle);
    outBytes = (size_t)hostrt::ringRegionBytes(h->capacity);
    return open(path, O_RDWR);
}

/* The queue of that name as the host lists it; found is false when it is not listed. */
inline HostServerQueueInfo findQueue(const std::string &name, bool &found)
{
    struct Search {
        std::string name;
        HostServerQueueInfo info;
        bool found;
    } search{name, {}, false};
    HostServerListQueues(
        [](const HostServerQueueInfo *q, void *context) {
            auto *s = static_cast<Search *>(context);
            if (s->name == q->name) {
                s->info = *q;
                s->found = true;
            }
        },
        &search);
    found = search.found;
    return search.info;
}

}  // namespace hostrt_test

#endif
