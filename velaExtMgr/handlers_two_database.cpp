// Two-database events: a source and a destination database, or a view and a
// data database; the message gives both paths.
//
// Serves events 50, 127, 136, 137, 138, 139, 140 and 209.
#include "velaExtMgr/event_args.h"
#include "velaExtMgr/handlers.h"

namespace {
// The longest time text written; since_text is larger than it needs to be.
constexpr uint16_t kSinceTextMax = 80;

// The path steps of the source database (slot 0) and the destination database
// (slot 1); false (no message) when either fails.
bool sourceAndDestination(const HostEventRecord &record, PathBuffer &szSrcPathName, PathBuffer &szDestPathName)
{
    return databasePathStep(slotHandle(record, 0), szSrcPathName) &&
           databasePathStep(slotHandle(record, 1), szDestPathName);
}

// Both paths, source first, once both steps have succeeded.
bool addSourceAndDestination(EventParams &params, const HostEventRecord &record)
{
    PathBuffer szSrcPathName;
    PathBuffer szDestPathName;
    if (!sourceAndDestination(record, szSrcPathName, szDestPathName))
        return false;
    params.addText(szSrcPathName, false);
    params.addText(szDestPathName, false);
    return true;
}

// Events 139 and 140: both paths, the text of slot 2, the short number of slot 3.
int32_t pathsTextShort(EventParams &params, const HostEventRecord &record)
{
    if (!addSourceAndDestination(params, record))
        return 0;
    params.addText(textOrEmpty(slotText(record, 2)), false);
    params.addNumber(slotShort(record, 3));
    return 1;
}
}  // namespace

int32_t handleEvent127(EventParams &params, const HostEventRecord &record)
{
    // The destination stands in slot 4; slots 1 and 2 carry nothing for the message.
    PathBuffer szSrcPathName;
    PathBuffer szDestPathName;
    if (!databasePathStep(slotHandle(record, 0), szSrcPathName) || !databasePathStep(slotHandle(record, 4), szDestPathName))
        return 0;
    params.addText(szSrcPathName, false);
    params.addNumber(slotNumber(record, 3));
    params.addText(szDestPathName, false);
    return 1;
}

int32_t handleEvent136(EventParams &params, const HostEventRecord &record)
{
    // Every check before the first field: the paths, then the time's conversion.
    PathBuffer szSrcPathName;
    PathBuffer szDestPathName;
    if (!sourceAndDestination(record, szSrcPathName, szDestPathName))
        return 0;
    HostTime since = {};
    since.words[0] = static_cast<uint32_t>(record.args[2]);
    since.words[1] = static_cast<uint32_t>(record.args[3]);
    char since_text[1000];
    uint16_t time_string_len = 0;
    if (HostTimeToText(nullptr, nullptr, &since, since_text, kSinceTextMax, &time_string_len) != 0)
        return 0;
    // The text ends at the length the host gives, and never past 80 characters.
    if (time_string_len > kSinceTextMax)
        time_string_len = kSinceTextMax;
    since_text[time_string_len] = '\0';
    params.addText(szSrcPathName, false);
    params.addText(szDestPathName, false);
    params.addText(since_text, false);
    params.addNumber(slotShort(record, 4));
    return 1;
}

int32_t handleEvent137(EventParams &params, const HostEventRecord &record)
{
    if (!addSourceAndDestination(params, record))
        return 0;
    params.addNumber(slotShort(record, 2));
    params.addNumber(slotShort(record, 3));
    params.addNumber(slotNumber(record, 4));
    return 1;
}

int32_t handleEvent138(EventParams &params, const HostEventRecord &record)
{
    if (!addSourceAndDestination(params, record))
        return 0;
    return 1;
}

int32_t handleEvent139(EventParams &params, const HostEventRecord &record)
{
    return pathsTextShort(params, record);
}

int32_t handleEvent140(EventParams &params, const HostEventRecord &record)
{
    return pathsTextShort(params, record);
}

int32_t handleEvent50(EventParams &params, const HostEventRecord &record)
{
    PathBuffer szViewDBPathName;
    PathBuffer szDataDBPathName;
    if (!databasePathStep(slotHandle(record, 0), szViewDBPathName))
        return 0;
    // The data database is optional: without one the field stays empty.
    szDataDBPathName[0] = '\0';
    const HostHandle hDataDb = slotHandle(record, 1);
    if (hDataDb != 0 && !databasePathStep(hDataDb, szDataDBPathName))
        return 0;
    params.addText(szViewDBPathName, false);
    params.addText(szDataDBPathName, false);
    params.addNumber(slotNumber(record, 2));
    params.addNumber(slotShort(record, 3));
    return 1;
}

int32_t handleEvent209(EventParams &params, const HostEventRecord &record)
{
    // The view's database (slot 0), then the data's (slot 1).
    PathBuffer szViewDbPathName;
    PathBuffer szDataDbPathName;
    if (!databasePathStep(slotHandle(record, 0), szViewDbPathName) ||
        !databasePathStep(slotHandle(record, 1), szDataDbPathName))
        return 0;
    params.addText(szViewDbPathName, false);
    params.addText(szDataDbPathName, false);
    // Slot 4 carries nothing for the message.
    params.addNumber(slotNumber(record, 2));
    params.addNumber(slotNumber(record, 3));
    params.addNumber(slotNumber(record, 5));
    return 1;
}
