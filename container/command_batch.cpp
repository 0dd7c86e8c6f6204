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
static_assert(COMMAND_BATCH_BYTES <= 0x7FFFFFFF, "a batch's length is a Java int");

// The task manager lends the arrays the batches are written into and reads
// each batch where it was written: one copy a batch, not two.
bool Placing(const ContainerContext *c)
{
    return c->commandBlockMethod != nullptr && c->processPlacedMethod != nullptr;
}

bool Copying(const ContainerContext *c)
{
    return c->processCommandsMethod != nullptr && c->commandArray != nullptr;
}

bool Batching(const ContainerContext *c)
{
    return c->jvm != nullptr && c->env != nullptr && c->taskManager != nullptr && (Placing(c) || Copying(c));
}

void ForgetBlock(ContainerContext *c)
{
    if (c->lentBlock != nullptr)
        c->env->DeleteGlobalRef(c->lentBlock);
    c->lentBlock = nullptr;
    c->lentBlockSize = 0;
    c->lentBlockUsed = 0;
}

// A fresh array from the task manager; false when it lent none (it says why)
// or one that a full batch would not fit, which is never written.
bool BorrowBlock(ContainerContext *c)
{
    ForgetBlock(c);
    JNIEnv *env = c->env;
    jobject block = env->CallObjectMethod(c->taskManager, c->commandBlockMethod);
    if (env->ExceptionCheck() || block == nullptr)
        return false;
    jsize size = env->GetArrayLength(static_cast<jarray>(block));
    if (size >= (jsize)COMMAND_BATCH_BYTES)
        c->lentBlock = static_cast<jbyteArray>(env->NewGlobalRef(block));
    env->DeleteLocalRef(block);
    if (c->lentBlock == nullptr)
        return false;
    c->lentBlockSize = size;
    return true;
}

// Writes the batch where the lent array is free and has it read there. A full
// array, or one the task manager no longer reads from (it answers -1: it was
// replaced meanwhile), is exchanged for a fresh one, once; an answer outside
// the array is taken as that too.
void Place(ContainerContext *c, const unsigned char *bytes, jsize used)
{
    JNIEnv *env = c->env;
    for (int tries = 0; tries < 2; tries++) {
        if (c->lentBlock == nullptr || c->lentBlockSize - c->lentBlockUsed < used) {
            if (!BorrowBlock(c))
                return;
        }
        jsize at = c->lentBlockUsed;
        env->SetByteArrayRegion(c->lentBlock, at, used, reinterpret_cast<const jbyte *>(bytes));
        if (env->ExceptionCheck())
            return;
        jint next = env->CallIntMethod(c->taskManager, c->processPlacedMethod, c->lentBlock, (jint)at, (jint)used);
        if (env->ExceptionCheck())
            return;
        if (next >= at + used && next <= c->lentBlockSize) {
            c->lentBlockUsed = next;
            return;
        }
        ForgetBlock(c);
    }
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
    // A task manager without these methods takes its batches in an array of
    // the container's, or its texts one by one: a failed lookup is the
    // answer, not a fault.
    context->commandBlockMethod = env->GetMethodID(context->taskManagerClass, "commandBlock", "()[B");
    if (context->commandBlockMethod != nullptr)
        context->processPlacedMethod = env->GetMethodID(context->taskManagerClass, "processPlaced", "([BII)I");
    if (context->processPlacedMethod != nullptr)
        return;
    env->ExceptionClear();
    context->commandBlockMethod = nullptr;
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
    jsize used = (jsize)batch->used;
    batch->used = 0;
    if (!Batching(context))
        return;
    JNIEnv *env = context->env;
    if (Placing(context)) {
        Place(context, batch->bytes, used);
    } else {
        env->SetByteArrayRegion(context->commandArray, 0, used, reinterpret_cast<const jbyte *>(batch->bytes));
        if (!env->ExceptionCheck())
            InvokeVoidMethod(env, context->taskManager, context->processCommandsMethod, context->commandArray, (jint)used);
    }
    DescribePendingException(context);
}
