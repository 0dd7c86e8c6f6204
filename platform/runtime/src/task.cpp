/*
 * task.cpp - the task and its add-in frame: runtime start and end, the
 * command line, the add-in frame with its default status line, the idle wait
 * and the elapsed-time tests.
 *
 * A task is asked to stop when a quit request reaches a queue it created, or
 * when the system asks the process to stop (SIGTERM or SIGINT on Linux, a
 * console control event on Windows) while its add-in frame is entered.
 */
#include "rt_internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

namespace {

std::atomic<bool> stopRequested{false};

struct Frame {
    std::mutex lock;
    bool active = false;
    HostHandle line = 0;
    HostTaskEntry entry = nullptr;
    std::set<char **> preparedArgs;
};

/* Never destroyed: the end of the process still reads it. */
Frame &frame()
{
    static Frame *f = new Frame();
    return *f;
}

void onStopRequest()
{
    stopRequested.store(true);
}

char **copyArguments(int argc, char **argv)
{
    size_t bytes = (size_t)(argc + 1) * sizeof(char *);
    for (int i = 0; i < argc; i++)
        bytes += strlen(argv[i] ? argv[i] : "") + 1;
    /* One block: the vector, then the texts, so one free gives it all back. */
    char **copy = static_cast<char **>(malloc(bytes));
    if (!copy)
        return nullptr;
    char *text = reinterpret_cast<char *>(copy + argc + 1);
    for (int i = 0; i < argc; i++) {
        size_t n = strlen(argv[i] ? argv[i] : "") + 1;
        memcpy(text, argv[i] ? argv[i] : "", n);
        copy[i] = text;
        text += n;
    }
    copy[argc] = nullptr;
    return copy;
}

std::string taskName(int argc, char **argv)
{
    std::string name = argc > 0 && argv && argv[0] ? std::string(argv[0]) : hostrt::executableName();
    size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

/* The runtime's end also comes with the end of the process. */
__attribute__((destructor)) void endOfProcess()
{
    hostrt::queuesReleaseAll();
    hostrt::statusLinesRemoveAll();
}

}  // namespace

namespace hostrt {

bool stopSignalled()
{
    return stopRequested.load();
}

HostHandle currentStatusLine()
{
    Frame &f = frame();
    std::lock_guard<std::mutex> g(f.lock);
    return f.line;
}

}  // namespace hostrt

extern "C" HostStatus HostRuntimeInit(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    try {
        return hostrt::reloadDirectories();
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
}

extern "C" void HostRuntimeTerm(void)
{
    hostrt::queuesReleaseAll();
    hostrt::statusLinesRemoveAll();
}

extern "C" HostStatus HostArgsPrepare(int argc, char **argv, int *outArgc, char ***outArgv)
{
    if (argc < 0 || (argc > 0 && !argv) || !outArgc || !outArgv)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    char **copy = nullptr;
    try {
        std::vector<std::string> words;
        if (hostrt::systemArguments(argc, argv, words)) {
            std::vector<char *> texts;
            for (std::string &word : words)
                texts.push_back(word.data());
            copy = copyArguments(argc, texts.data());
        } else {
            copy = copyArguments(argc, argv);
        }
    } catch (...) {
        return HOSTRT_ERR_NO_MEMORY;
    }
    if (!copy)
        return HOSTRT_ERR_NO_MEMORY;
    try {
        Frame &f = frame();
        std::lock_guard<std::mutex> g(f.lock);
        f.preparedArgs.insert(copy);
    } catch (...) {
        free(copy);
        return HOSTRT_ERR_NO_MEMORY;
    }
    *outArgc = argc;
    *outArgv = copy;
    return 0;
}

extern "C" void HostArgsRelease(int argc, char **argv)
{
    (void)argc;
    Frame &f = frame();
    std::lock_guard<std::mutex> g(f.lock);
    /* Only a vector made by HostArgsPrepare is ours to free. */
    if (f.preparedArgs.erase(argv))
        free(argv);
}

extern "C" HostStatus HostEntryRegister(HostTaskEntry entry, int argc, char **argv, void *reserved1, void *reserved2)
{
    (void)argc;
    (void)argv;
    (void)reserved1;
    (void)reserved2;
    if (!entry)
        return HOSTRT_ERR_INVALID_ARGUMENT;
    Frame &f = frame();
    std::lock_guard<std::mutex> g(f.lock);
    f.entry = entry;
    return 0;
}

extern "C" HostStatus HostAddInInit(int argc, char **argv)
{
    Frame &f = frame();
    {
        std::lock_guard<std::mutex> g(f.lock);
        if (f.active)
            return HOSTRT_ERR_FRAME;
        f.active = true;
    }
    HostHandle line = 0;
    try {
        line = HostStatusLineCreate(taskName(argc, argv).c_str());
    } catch (...) {
    }
    stopRequested.store(false);
    std::lock_guard<std::mutex> g(f.lock);
    f.line = line;
    hostrt::stopRequestsCatch(onStopRequest);
    return 0;
}

extern "C" void HostAddInQueryModule(HostModule *outModule, uint32_t reserved1, uint32_t reserved2)
{
    (void)reserved1;
    (void)reserved2;
    if (outModule)
        *outModule = hostrt::mainModule();
}

extern "C" HostStatus HostAddInTerm(HostStatus result)
{
    Frame &f = frame();
    std::lock_guard<std::mutex> g(f.lock);
    if (!f.active)
        return result ? result : (HostStatus)HOSTRT_ERR_FRAME;
    hostrt::stopRequestsRelease();
    f.active = false;
    return result;
}

extern "C" void HostAddInQueryDefaults(HostModule *outModule, HostHandle *outLine)
{
    if (outModule)
        *outModule = hostrt::mainModule();
    if (outLine)
        *outLine = hostrt::currentStatusLine();
}

extern "C" void HostAddInSetDefaults(HostModule module, HostHandle line)
{
    (void)module;
    Frame &f = frame();
    std::lock_guard<std::mutex> g(f.lock);
    f.line = line;
}

extern "C" int HostIdleDelay(uint32_t milliseconds)
{
    if (hostrt::stopSignalled())
        return 1;
    hostrt::IdleWake wake = hostrt::queueIdleWait((int64_t)milliseconds * 1000000);
    return wake == hostrt::IdleWake::quit || hostrt::stopSignalled() ? 1 : 0;
}

extern "C" int HostSecondsElapsed(uint32_t seconds)
{
    static std::mutex lock;
    static bool started = false;
    static int64_t last = 0;
    std::lock_guard<std::mutex> g(lock);
    int64_t now = hostrt::monotonicNs();
    /* The first call starts the clock. */
    if (!started) {
        started = true;
        last = now;
        return 0;
    }
    if (now - last < (int64_t)seconds * 1000000000)
        return 0;
    last = now;
    return 1;
}

extern "C" int HostDayElapsed(void)
{
    static std::mutex lock;
    static int lastDay = -1;
    time_t now = time(nullptr);
    struct tm local {};
    hostrt::localTimeOf(now, local);
    int day = (local.tm_year + 1900) * 1000 + local.tm_yday;
    std::lock_guard<std::mutex> g(lock);
    /* The first call notes the day; each later change of date answers once. */
    if (lastDay < 0) {
        lastDay = day;
        return 0;
    }
    if (day == lastDay)
        return 0;
    lastDay = day;
    return 1;
}
