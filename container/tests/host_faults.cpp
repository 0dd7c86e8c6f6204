// host_faults.cpp - a fault seam for the container's scenarios. Preloaded
// into nvela (LD_PRELOAD), it answers chosen queue calls with a status in
// place of the host runtime, so that the host failures that no real condition
// brings about (an own queue that cannot be opened, the create answer 1122, a
// failed read) are met by the real container with its real JVM.
//
// HOST_FAULTS holds rules separated by ';':
//   OP@N=STATUS      the Nth call of OP (from 1) answers STATUS; the host is not called
//   HostQueueGet~TEXT=STATUS
//                    a get that read the message TEXT answers STATUS instead (the
//                    message is gone, as after a read that failed)
// OP is HostQueueCreate, HostQueueOpen or HostQueueGet. HOST_FAULTS_RECORD
// names a file that gets one line "OP status" per call of these three.
#include "host/host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Rule {
    std::string op;
    int call = 0;         // the Nth call, or 0
    std::string text;     // the message a get read, when call is 0
    HostStatus status = 0;
};

const std::vector<Rule> &Rules()
{
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> parsed;
        const char *text = getenv("HOST_FAULTS");
        std::string all = text ? text : "";
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find(';', at);
            std::string item = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? all.size() : end + 1;
            size_t equals = item.rfind('=');
            size_t mark = item.find_first_of("@~");
            if (equals == std::string::npos || mark == std::string::npos || mark > equals)
                continue;
            Rule rule;
            rule.op = item.substr(0, mark);
            std::string what = item.substr(mark + 1, equals - mark - 1);
            if (item[mark] == '@')
                rule.call = atoi(what.c_str());
            else
                rule.text = what;
            rule.status = (HostStatus)atoi(item.c_str() + equals + 1);
            parsed.push_back(rule);
        }
        return parsed;
    }();
    return rules;
}

// The status a rule gives the Nth call of op, or -1 when none applies.
long ByCall(const char *op, int n)
{
    for (const Rule &rule : Rules())
        if (rule.op == op && rule.call == n)
            return rule.status;
    return -1;
}

HostStatus Recorded(const char *op, HostStatus status)
{
    if (const char *path = getenv("HOST_FAULTS_RECORD")) {
        if (FILE *f = fopen(path, "a")) {
            fprintf(f, "%s %u\n", op, (unsigned)status);
            fclose(f);
        }
    }
    return status;
}

template <typename Proc>
Proc Next(const char *name)
{
    return reinterpret_cast<Proc>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

HostStatus HostQueueCreate(const char *name, uint32_t quota, uint32_t options)
{
    static int calls = 0;
    long scripted = ByCall("HostQueueCreate", ++calls);
    if (scripted >= 0)
        return Recorded("HostQueueCreate", (HostStatus)scripted);
    static auto next = Next<HostStatus (*)(const char *, uint32_t, uint32_t)>("HostQueueCreate");
    return Recorded("HostQueueCreate", next(name, quota, options));
}

HostStatus HostQueueOpen(const char *name, uint32_t options, HostHandle *outQueue)
{
    static int calls = 0;
    long scripted = ByCall("HostQueueOpen", ++calls);
    if (scripted >= 0)
        return Recorded("HostQueueOpen", (HostStatus)scripted);
    static auto next = Next<HostStatus (*)(const char *, uint32_t, HostHandle *)>("HostQueueOpen");
    return Recorded("HostQueueOpen", next(name, options, outQueue));
}

HostStatus HostQueueGet(HostHandle queue, void *buffer, uint16_t size, uint32_t options, uint32_t timeout,
                        uint16_t *outLength)
{
    static int calls = 0;
    long scripted = ByCall("HostQueueGet", ++calls);
    if (scripted >= 0)
        return Recorded("HostQueueGet", (HostStatus)scripted);
    static auto next =
        Next<HostStatus (*)(HostHandle, void *, uint16_t, uint32_t, uint32_t, uint16_t *)>("HostQueueGet");
    HostStatus status = next(queue, buffer, size, options, timeout, outLength);
    if (status == 0)
        for (const Rule &rule : Rules())
            if (rule.op == "HostQueueGet" && rule.call == 0 && rule.text.size() == *outLength &&
                memcmp(rule.text.data(), buffer, *outLength) == 0)
                return Recorded("HostQueueGet", rule.status);
    return Recorded("HostQueueGet", status);
}

}  // extern "C"
