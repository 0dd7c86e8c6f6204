// Argument-only events: the payload comes from the argument slots alone; the
// host is asked nothing.
//
// Serves events 3, 4, 23, 54, 63, 69, 90, 121, 224, 225 and 227.
#include "velaExtMgr/event_args.h"
#include "velaExtMgr/handlers.h"

// Turns argument slots into message fields, where the order of the add calls is the order of the
// fields. A result of 0 drops the message: events 3 and 4 do so when the text of slot 0 is null.
// The other handlers return 1 on every path and replace a null text with an empty field, so the
// fields after it keep their positions.
int32_t handleEvent3(EventParams &params, const HostEventRecord &record)
{
    const char *text = slotText(record, 0);
    if (text == nullptr)
        return 0;
    params.addText(text, false);
    params.addNumber(slotShort(record, 1));
    params.addText(slotNumber(record, 2) != 0 ? "true" : "false", false);
    return 1;
}

int32_t handleEvent4(EventParams &params, const HostEventRecord &record)
{
    const char *text = slotText(record, 0);
    if (text == nullptr)
        return 0;
    params.addText(text, false);
    return 1;
}

int32_t handleEvent23(EventParams &params, const HostEventRecord &record)
{
    const unsigned char *block = slotBlock(record, 2);
    params.addText(textOrEmpty(slotText(record, 0)), false);
    params.addNumber(slotShort(record, 1));
    // Slot 2 yields two fields, the first two values of its block.
    params.addNumber(blockValue(block, 0));
    params.addNumber(blockValue(block, 1));
    return 1;
}

int32_t handleEvent121(EventParams &params, const HostEventRecord &record)
{
    // Only fields are added there; the constructor has already written the event id, so the two
    // messages still differ in their envelope.
    return handleEvent23(params, record);
}

int32_t handleEvent54(EventParams &params, const HostEventRecord &record)
{
    params.addText(textOrEmpty(slotText(record, 0)), false);
    params.addText(textOrEmpty(slotText(record, 1)), false);
    return 1;
}

int32_t handleEvent63(EventParams &params, const HostEventRecord &record)
{
    // With a null text and a short number of 7 the message is "[[event:63]];,7": the empty field
    // still sets hasFields, which brings the comma.
    params.addText(textOrEmpty(slotText(record, 0)), false);
    params.addNumber(slotShort(record, 1));
    return 1;
}

int32_t handleEvent224(EventParams &params, const HostEventRecord &record)
{
    params.addNumber(slotNumber(record, 0));
    params.addText(textOrEmpty(slotText(record, 1)), false);
    params.addText(textOrEmpty(slotText(record, 2)), false);
    params.addNumber(slotNumber(record, 3));
    params.addText(textOrEmpty(slotText(record, 4)), false);
    params.addNumber(slotNumber(record, 5));
    return 1;
}

int32_t handleEvent225(EventParams &params, const HostEventRecord &record)
{
    // Texts come from slots 1 and 3 here, but from 1, 2 and 4 in event 224.
    params.addNumber(slotNumber(record, 0));
    params.addText(textOrEmpty(slotText(record, 1)), false);
    params.addNumber(slotNumber(record, 2));
    params.addText(textOrEmpty(slotText(record, 3)), false);
    params.addNumber(slotNumber(record, 4));
    return 1;
}

int32_t handleEvent227(EventParams &params, const HostEventRecord &record)
{
    params.addNumber(slotNumber(record, 0));
    return 1;
}

int32_t handleEvent69(EventParams &, const HostEventRecord &)
{
    // Returning 1 without a field posts the bare "[[event:69]];".
    return 1;
}

int32_t handleEvent90(EventParams &, const HostEventRecord &)
{
    return 1;
}
