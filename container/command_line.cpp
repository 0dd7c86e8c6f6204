// command_line.cpp - ParseCommandLine and JoinCommandWords.
#include "container/command_line.h"

#include "container/text.h"
#include "host/host.h"

#include <stdio.h>
#include <string.h>

namespace {

// The debugger sub-option follows "-debug" directly, matched with its case.
const char kDebugPrefix[] = "-debug";
// Six characters: the array's terminating zero is not counted, so strncmp matches the prefix alone
// and whatever follows it is the sub-option.
constexpr size_t kDebugPrefixLength = sizeof kDebugPrefix - 1;

// Configuration values of the debugger settings are read into this much.
constexpr size_t kDebugValueSize = 32;

// Must name the same options that ParseCommandLine reads a value for; otherwise JoinCommandWords
// would put that value into the text.
bool TakesValue(const char *word)
{
    return SameTextIgnoringCase(word, "-profile") || SameTextIgnoringCase(word, "-optionsFile");
}

}  // namespace

void ParseCommandLine(ContainerContext *context, int argc, char **argv)
{
    // Wipes the whole context, so this has to run before anything else is stored in it. The empty
    // strings it leaves mark settings not given on the command line.
    memset(context, 0, sizeof *context);

    bool profilePending = false;
    bool optionsFilePending = false;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        // A pending value is taken before the word is tested as an option, so "-profile -debugs"
        // makes "-debugs" the profile name.
        if (profilePending) {
            CopyText(context->profileName, sizeof context->profileName, word);
            profilePending = false;
        } else if (optionsFilePending) {
            CopyText(context->optionFilePath, sizeof context->optionFilePath, word);
            optionsFilePending = false;
        } else if (SameTextIgnoringCase(word, "-profile")) {
            profilePending = true;
        } else if (SameTextIgnoringCase(word, "-optionsFile")) {
            optionsFilePending = true;
        } else if (strncmp(word, kDebugPrefix, kDebugPrefixLength) == 0) {
            // "-debugaddress=5005" leaves "address=5005", the same form the configuration fallback
            // below builds. Only the first letter selects the field.
            const char *subOption = word + kDebugPrefixLength;
            if (subOption[0] == 'a')
                CopyText(context->debugAddress, sizeof context->debugAddress, subOption);
            else if (subOption[0] == 's')
                CopyText(context->debugSuspend, sizeof context->debugSuspend, subOption);
        }
    }

    char szValue[kDebugValueSize];
    // Configuration fills in only what the command line left empty.
    if (context->debugAddress[0] == '\0') {
        memset(szValue, 0, sizeof szValue);
        if (HostConfigGet("VELA_DEBUGADDRESS", szValue, sizeof szValue))
            snprintf(context->debugAddress, sizeof context->debugAddress, "address=%s", szValue);
    }
    if (context->debugSuspend[0] == '\0') {
        memset(szValue, 0, sizeof szValue);
        if (HostConfigGet("VELA_DEBUGSUSPEND", szValue, sizeof szValue))
            snprintf(context->debugSuspend, sizeof context->debugSuspend, "suspend=%s", szValue);
    }
    if (context->optionFilePath[0] == '\0') {
        if (!HostConfigGet("VELA_JavaOptionsFile", context->optionFilePath, sizeof context->optionFilePath))
            context->optionFilePath[0] = '\0';
    }
}

size_t JoinCommandWords(int argc, char **argv, char *szText, size_t size)
{
    if (size == 0)
        return 0;
    size_t length = 0;
    szText[0] = '\0';
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (TakesValue(word)) {
            // If the option is the last word, this steps past argc and the loop simply ends.
            i++;  // the option's value goes with it
            continue;
        }
        if (word[0] == '-')
            continue;
        // One byte stays reserved for the terminator. With size 8, "open" and "file" give "open "
        // (5), then room 2 takes "fi", ending at length 7.
        size_t room = size - 1 - length;
        size_t wordLength = strlen(word);
        size_t copied = wordLength < room ? wordLength : room;
        memcpy(szText + length, word, copied);
        length += copied;
        // A word cut at the limit, or one that leaves no room for its blank, ends the text.
        if (copied < wordLength || length == size - 1)
            break;
        // The last word gets a blank too, counted in the returned length: "a" and "b" give "a b ",
        // 4.
        szText[length++] = ' ';
    }
    szText[length] = '\0';
    return length;
}
