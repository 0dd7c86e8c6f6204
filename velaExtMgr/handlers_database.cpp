// Database events: slot 0 holds a database handle, and the message starts
// with that database's path.
//
// Serves events 1 and 2 (handleEvent1), 5, 7, 8, 10, 12, 13, 24, 59, 64, 144,
// 170, 223, 256 and 257.
#include "velaExtMgr/event_args.h"
#include "velaExtMgr/handlers.h"

namespace {
// Events whose payload is the path alone.
int32_t pathOnly(EventParams &params, const HostEventRecord &record)
{
    // addDatabasePath adds nothing when the handle is 0 or the host refuses the path, so a 0 from
    // here leaves no half-written field behind.
    return addDatabasePath(params, slotHandle(record, 0)) ? 1 : 0;
}

// Path followed by the numbers of slots 1 to lastSlot.
int32_t pathAndNumbers(EventParams &params, const HostEventRecord &record, unsigned lastSlot)
{
    // The path has to come first: it is the leading field, and without it the event is dropped
    // before any number is written.
    if (!addDatabasePath(params, slotHandle(record, 0)))
        return 0;
    // lastSlot is included: with 2, and slots 1 and 2 read as 5 and -3, the fields are the path,
    // then 5, then -3.
    for (unsigned slot = 1; slot <= lastSlot; ++slot)
        params.addNumber(slotNumber(record, slot));
    return 1;
}

// Path, the number of slot 1, the short number of slot 2.
int32_t pathNumberShort(EventParams &params, const HostEventRecord &record)
{
    if (!addDatabasePath(params, slotHandle(record, 0)))
        return 0;
    params.addNumber(slotNumber(record, 1));
    // Slot 2 is read through slotShort, unlike in pathAndNumbers, so the two helpers are not
    // interchangeable.
    params.addNumber(slotShort(record, 2));
    return 1;
}
}  // namespace

int32_t handleEvent1(EventParams &params, const HostEventRecord &record)
{
    return pathOnly(params, record);
}

int32_t handleEvent7(EventParams &params, const HostEventRecord &record)
{
    return pathOnly(params, record);
}

int32_t handleEvent59(EventParams &params, const HostEventRecord &record)
{
    return pathOnly(params, record);
}

int32_t handleEvent144(EventParams &params, const HostEventRecord &record)
{
    return pathOnly(params, record);
}

int32_t handleEvent170(EventParams &params, const HostEventRecord &record)
{
    return pathAndNumbers(params, record, 1);
}

int32_t handleEvent223(EventParams &params, const HostEventRecord &record)
{
    PathBuffer szMailBoxDbPathName;
    // The step ends the path inside the buffer before reporting success; addText measures it with
    // strlen and relies on that terminator.
    if (!databasePathStep(slotHandle(record, 0), szMailBoxDbPathName))
        return 0;
    params.addText(szMailBoxDbPathName, false);
    params.addNumber(slotNumber(record, 1));
    return 1;
}

int32_t handleEvent256(EventParams &params, const HostEventRecord &record)
{
    return pathAndNumbers(params, record, 2);
}

int32_t handleEvent257(EventParams &params, const HostEventRecord &record)
{
    // Same fields as event 256; only the id in the envelope tells the two messages apart.
    return pathAndNumbers(params, record, 2);
}

int32_t handleEvent64(EventParams &params, const HostEventRecord &record)
{
    return pathAndNumbers(params, record, 3);
}

int32_t handleEvent5(EventParams &params, const HostEventRecord &record)
{
    return pathNumberShort(params, record);
}

int32_t handleEvent8(EventParams &params, const HostEventRecord &record)
{
    return pathNumberShort(params, record);
}

int32_t handleEvent24(EventParams &params, const HostEventRecord &record)
{
    if (!addDatabasePath(params, slotHandle(record, 0)))
        return 0;
    // The host's number for slot 1, asked for also when the value is 0.
    const uint32_t number = HostHandleNumber(static_cast<uint32_t>(record.args[1]));
    // addNumber takes a signed value, so a number above 2147483647 is written as negative:
    // 4294967295 becomes -1.
    params.addNumber(static_cast<int32_t>(number));
    return 1;
}

int32_t handleEvent10(EventParams &params, const HostEventRecord &record)
{
    if (!addDatabasePath(params, slotHandle(record, 0)))
        return 0;
    // Slot 1 holds a block rather than a number; its values 0 to 3 become fields 2 to 5, and the
    // short number is field 6.
    const unsigned char *block = slotBlock(record, 1);
    for (unsigned word = 0; word < 4; ++word)
        params.addNumber(blockValue(block, word));
    params.addNumber(slotShort(record, 2));
    return 1;
}

int32_t handleEvent12(EventParams &params, const HostEventRecord &record)
{
    if (!addDatabasePath(params, slotHandle(record, 0)))
        return 0;
    const unsigned char *block = slotBlock(record, 3);
    params.addNumber(slotShort(record, 1));
    // A null text must still take up field 3. Passed on as null, it would write neither text nor
    // comma, and the four block values would move from fields 4 to 7 down to 3 to 6.
    params.addText(textOrEmpty(slotText(record, 2)), false);
    for (unsigned word = 0; word < 4; ++word)
        params.addNumber(blockValue(block, word));
    return 1;
}

int32_t handleEvent13(EventParams &params, const HostEventRecord &record)
{
    if (!addDatabasePath(params, slotHandle(record, 0)))
        return 0;
    // Slots 1, 2 and 6 carry nothing for the message.
    params.addText(textOrEmpty(slotText(record, 3)), false);
    params.addNumber(slotNumber(record, 4));
    params.addNumber(slotShort(record, 5));
    // Takes just the first value of the block, where events 10 and 12 write four.
    params.addNumber(blockValue(slotBlock(record, 7), 0));
    return 1;
}
