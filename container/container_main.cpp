// container_main.cpp - ContainerMain and ReleaseQueue.
#include "container/container_main.h"

#include "container/command_batch.h"
#include "container/command_line.h"
#include "container/container_context.h"
#include "container/host_frame.h"
#include "container/java_bridge.h"
#include "container/jvm_loader.h"
#include "container/message_ids.h"
#include "container/queue_watch.h"
#include "container/task_service.h"
#include "container/text.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr jsize kQueueNameMaxChars = 254;
constexpr size_t kQueueNameMaxBytes = 252;  // of the queue name in the queue's own name
constexpr uint16_t kReadSize = 511;
constexpr size_t kCommandSize = 256;
constexpr uint32_t kIdleMilliseconds = 1000;
// A pass reads at most this many messages before its dispatch call. Writers
// that put faster than the container reads would otherwise keep one pass
// draining for as long as they write: no quit request taken, no dispatch.
// A fixed count, not what the queue held when the pass began: the reader has
// no look at the queue's depth, and a count bounds the pass's time whatever
// the ring's capacity. 1024 messages take about 0.3 ms into a processCommand
// that does nothing (bench/container), so the per-pass calls (idle test, quit
// test, dispatch) cost about a nanosecond a message, and even a task manager
// taking a millisecond a command still gets its dispatch call, and the loop
// its quit request, about once a second.
constexpr int kMessagesPerPass = 1024;

static_assert(sizeof ContainerQueue{}.name == 256, "MQ$, 252 bytes and the terminator fit");

// Once the creation call is made, the queue is released on every way out.
class QueueRelease {
  public:
    explicit QueueRelease(ContainerQueue *queue) : queue_(queue) {}
    ~QueueRelease() { ReleaseQueue(queue_); }
    QueueRelease(const QueueRelease &) = delete;
    QueueRelease &operator=(const QueueRelease &) = delete;

  private:
    ContainerQueue *queue_;
};

bool IsStopWord(const char *text, size_t length)
{
    return IsCommandWord(text, length, "close") || IsCommandWord(text, length, "exit");
}

// A second container puts its command words on the running one's queue.
HostStatus ForwardToRunningContainer(ContainerQueue *queue, int argc, char **argv)
{
    if (argc <= 1) {
        HostLogById(MSG_ALREADY_RUNNING, queue->status);
        return 0;
    }
    queue->status = HostQueueOpen(queue->name, 0, &queue->handle);
    if (queue->status != 0) {
        HostLogById(MSG_ALREADY_RUNNING, queue->status);
        return 0;
    }
    char szCommand[kCommandSize];
    size_t length = JoinCommandWords(argc, argv, szCommand, sizeof szCommand);
    return HostQueuePut(queue->handle, 0, szCommand, (uint16_t)length, 0);
}

bool LoopMayPass(const ContainerQueue *queue, uint32_t idleMilliseconds)
{
    return HostIdleDelay(idleMilliseconds) == 0 && queue->status == 0 && queue->handle != 0 &&
           HostQueueQuitPending(queue->handle) == 0;
}

// Drains the queue into the Java side, at most kMessagesPerPass messages; the
// texts read are all handed over before the pass ends, a stop word's included.
PassEnd DrainQueue(ContainerContext *context, ContainerQueue *queue, QueueWatch *watch)
{
    static CommandBatch batch;  // 64 KiB: kept off the stack, and the loop has one thread
    char buffer[kReadSize + 1];
    PassEnd end = PassEnd::MoreWaiting;
    int taken = 0;
    for (; taken < kMessagesPerPass; taken++) {
        uint16_t length = 0;
        if (!watch->Take(queue->handle, taken == 0, buffer, kReadSize, &length)) {
            end = PassEnd::Drained;
            break;
        }
        // A length beyond what was asked for is the host's fault: the text
        // never reaches past the buffer.
        if (length > kReadSize)
            length = kReadSize;
        buffer[length] = '\0';
        // Texts end at their first NUL, as every text of the host does.
        length = (uint16_t)strnlen(buffer, length);
        if (IsStopWord(buffer, length)) {
            end = PassEnd::Stop;
            break;
        }
        QueueCommand(context, &batch, buffer, length);
    }
    FlushCommands(context, &batch);
    if (end == PassEnd::Drained && taken > 0)
        watch->Emptied(QueueWatchNowNs());
    return end;
}

// The profile's queue name into szQueueName; false when there is none.
bool ObtainQueueName(ContainerContext *context, char *szQueueName, size_t size)
{
    if (context->profile == nullptr) {
        HostLogById(MSG_NO_TASK_EXECUTABLE, 0);
        return false;
    }
    jobject name = InvokeObjectMethod(context, context->profile, "getMQName", "()Ljava/lang/String;");
    if (name == nullptr) {
        HostLogById(MSG_NO_GETMQNAME, 0);
        HostLogById(MSG_NO_TASK_EXECUTABLE, 0);
        return false;
    }
    CopyJavaStringUTF(context->env, static_cast<jstring>(name), kQueueNameMaxChars, szQueueName, size);
    context->env->DeleteLocalRef(name);
    return true;
}

}  // namespace

PassEnd RunLoopPass(ContainerContext *context, ContainerQueue *queue, QueueWatch *watch)
{
    PassEnd end = DrainQueue(context, queue, watch);
    if (end == PassEnd::Stop || RunDispatchPass(context) != DispatchAnswer::GoOn)
        return PassEnd::Stop;
    return end;
}

void RunLoop(ContainerContext *context, ContainerQueue *queue)
{
    // After a pass that stopped at its bound the idle call only asks whether
    // to stop: the messages left are read at once, whether or not the host's
    // idle wait returns early for them. After a pass of a dense stream it
    // only asks too: the next pass watches the queue for the next text.
    QueueWatch watch(queue->watchMicros);
    uint32_t idle = kIdleMilliseconds;
    while (LoopMayPass(queue, idle)) {
        PassEnd end = RunLoopPass(context, queue, &watch);
        if (end == PassEnd::Stop)
            return;
        idle = end == PassEnd::MoreWaiting || watch.Worthwhile() ? 0 : kIdleMilliseconds;
    }
}

void ReleaseQueue(ContainerQueue *queue)
{
    if (queue->handle == 0) {
        if (queue->created && queue->status == 0)
            queue->status = HostQueueOpen(queue->name, 0, &queue->handle);
        if (queue->handle == 0)
            return;
    }
    HostQueueClose(queue->handle, 0);
}

HostStatus ContainerMain(HostModule, int argc, char **argv)
{
    SetUpTaskStatusLine();

    ContainerContext context;
    ParseCommandLine(&context, argc, argv);

    HostStatus status = LoadJvm(&context);
    if (status != 0) {
        HostLogById(MSG_JVM_CREATE_FAILED, status, (int)status);
        return status;
    }
    if (context.jvm == nullptr || context.env == nullptr) {
        HostLogById(MSG_JVM_NOT_VALID, 0);
        return 0;
    }
    if (!CreateProfile(&context)) {
        DescribePendingException(&context);
        HostLogById(MSG_TERMINATED, 0);
        return 0;
    }

    char szQueueName[CONTAINER_QUEUE_NAME_SIZE];
    if (!ObtainQueueName(&context, szQueueName, sizeof szQueueName))
        return 0;
    HostStatusById(MSG_IDLE, szQueueName);

    ContainerQueue queue{};
    queue.watchMicros = QueueWatchMicrosSetting();
    snprintf(queue.name, sizeof queue.name, "MQ$%.*s", (int)kQueueNameMaxBytes, szQueueName);

    queue.status = HostQueueCreate(queue.name, 0, 0);
    queue.created = queue.status == 0;
    QueueRelease release(&queue);

    if (HOST_ERROR_NUMBER(queue.status) == HOST_ERR_QUEUE_EXISTS)
        return ForwardToRunningContainer(&queue, argc, argv);
    if (HOST_ERROR_NUMBER(queue.status) == HOST_ERR_QUEUE_RETRY) {
        queue.status = HostQueueCreate(queue.name, 0, 0);
        queue.created = queue.status == 0;
    }
    if (queue.status != 0) {
        HostLogById(MSG_QUEUE_CREATE_FAILED, queue.status);
        return queue.status;
    }
    queue.status = HostQueueOpen(queue.name, 0, &queue.handle);
    if (queue.status != 0) {
        HostLogById(MSG_QUEUE_CREATE_FAILED, queue.status);
        return queue.status;
    }

    if (context.debugAddress[0] != '\0')
        HostStatusById(MSG_IDLE_DEBUG, szQueueName, context.debugAddress);

    StartTaskService(&context);

    if (argc > 1) {
        char szCommand[kCommandSize];
        size_t length = JoinCommandWords(argc, argv, szCommand, sizeof szCommand);
        if (length > 0)
            DeliverCommand(&context, szCommand, length);
    }

    if (JavaExceptionPending(&context)) {
        context.env->ExceptionDescribe();
        HostLogById(MSG_TERMINATED_PROFILE, 0, szQueueName);
        return 0;
    }

    HostLogById(MSG_STARTED_PROFILE, 0, szQueueName);
    RunLoop(&context, &queue);

    HostStatusById(MSG_TERMINATING);
    StopTaskService(&context);
    DescribePendingException(&context);
    HostLogById(MSG_TERMINATED_PROFILE, 0, szQueueName);
    return 0;
}
