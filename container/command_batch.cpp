// command_batch.cpp - PrepareCommandBatch, QueueCommand and FlushCommands.
#include "container/command_batch.h"

#include "container/host_text.h"
#include "container/java_bridge.h"
#include "container/task_service.h"
#include "container/text.h"

#include <stdint.h>
#include <string.h>

namespace {

constexpr unsigned char kOneByteKind = 0;
constexpr unsigned char kUtf16Kind = 1;
constexpr size_t kHeaderBytes = 3;
// The most a text takes: every byte of the longest text a unit of two bytes.
constexpr size_t kLargestRecord = kHeaderBytes + 2 * HOST_TEXT_MAX_BYTES;

static_assert(kLargestRecord <= COMMAND_BATCH_BYTES, "the longest text fits an empty batch");
static_assert(2 * HOST_TEXT_MAX_BYTES <= 0xFFFF, "a payload's length fits its two bytes");

bool Batching(const ContainerContext *c)
{
    return c->jvm != nullptr && c->env != nullptr && c->taskManager != nullptr && c->processCommandsMethod != nullptr &&
           c->commandArray != nullptr;
}

void Append(CommandBatch *batch, const char *text, size_t length)
{
    if (length > HOST_TEXT_MAX_BYTES)
        length = HOST_TEXT_MAX_BYTES;
    unsigned char *record = batch->bytes + batch->used;
    size_t payload;
    if (IsPlainAsciiText(text, length)) {
        record[0] = kOneByteKind;
        memcpy(record + kHeaderBytes, text, length);
        payload = length;
    } else {
        uint16_t units[HOST_TEXT_MAX_BYTES];
        size_t count = DecodeHostText(text, length, units, sizeof units / sizeof units[0]);
        record[0] = kUtf16Kind;
        for (size_t i = 0; i < count; i++) {
            record[kHeaderBytes + 2 * i] = (unsigned char)(units[i] & 0xFF);
            record[kHeaderBytes + 2 * i + 1] = (unsigned char)(units[i] >> 8);
        }
        payload = 2 * count;
    }
    record[1] = (unsigned char)(payload & 0xFF);
    record[2] = (unsigned char)(payload >> 8);
    batch->used += kHeaderBytes + payload;
}

}  // namespace

void PrepareCommandBatch(ContainerContext *context)
{
    JNIEnv *env = context->env;
    if (env == nullptr || context->taskManagerClass == nullptr || context->processCommandMethod == nullptr)
        return;
    // A task manager without the method takes its texts one by one: the
    // failed lookup is the answer, not a fault.
    context->processCommandsMethod = env->GetMethodID(context->taskManagerClass, "processCommands", "([BI)V");
    if (context->processCommandsMethod == nullptr) {
        env->ExceptionClear();
        return;
    }
    context->commandArray = env->NewByteArray(COMMAND_BATCH_BYTES);
    if (context->commandArray == nullptr) {
        env->ExceptionClear();
        context->processCommandsMethod = nullptr;
    }
}

void QueueCommand(ContainerContext *context, CommandBatch *batch, const char *text, size_t length)
{
    if (!Batching(context) || IsCommandWord(text, length, "showprofile")) {
        FlushCommands(context, batch);
        DeliverCommand(context, text, length);
        return;
    }
    if (COMMAND_BATCH_BYTES - batch->used < kLargestRecord)
        FlushCommands(context, batch);
    Append(batch, text, length);
}

void FlushCommands(ContainerContext *context, CommandBatch *batch)
{
    if (batch->used == 0)
        return;
    size_t used = batch->used;
    batch->used = 0;
    if (!Batching(context))
        return;
    JNIEnv *env = context->env;
    env->SetByteArrayRegion(context->commandArray, 0, (jsize)used, reinterpret_cast<const jbyte *>(batch->bytes));
    if (!env->ExceptionCheck())
        InvokeVoidMethod(env, context->taskManager, context->processCommandsMethod, context->commandArray, (jint)used);
    DescribePendingException(context);
}
