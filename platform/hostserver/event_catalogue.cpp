// event_catalogue.cpp - every event the extension registers for, with the
// argument layout its handler reads and realistic default arguments.
#include "event_catalogue.h"

namespace hostserver {

// Each layout string has one letter per slot, not per default word: item: stands under PK and
// time: under WW, so event 136 has four words for the five slots DDWWS. When a layout is given to
// BuildSlots, T and B change how a word is read or refused; it treats the other letters alike. The
// defaults use the syntax of event_args.h, so the databases, notes, items and times they name must
// be known to the resolver, or BuildSlots fails. An event without arguments needs an empty layout,
// not a null one, since a null layout ends the table.
const HostEventKind kHostEvents[] = {
    {1, 2, "D", "db:sales", "database created"},
    {2, 2, "D", "db:sales", "database opened"},
    {3, 2, "TSI", "t:jdoe 12 1", "user session started (user, session, authenticated)"},
    {4, 2, "T", "t:\"show tasks\"", "console command entered"},
    {5, 2, "DIS", "db:sales 3 2", "database access level checked"},
    {6, 2, "N", "note:sales/812", "note created"},
    {7, 2, "D", "db:sales", "database closed"},
    {8, 1, "DIS", "db:sales 3 1", "database about to be changed"},
    {10, 2, "DBS", "db:sales [120,4,0,9] 2", "database statistics taken"},
    {12, 2, "DSTB", "db:sales 1 t:Subject [1,2,3,4]", "database searched"},
    {13, 2, "DxxTISxB", "db:sales 11 22 t:\"Quarterly figures\" 812 1 33 [5]", "full-text query run"},
    {23, 2, "TSB", "t:jdoe 80 [4,1]", "network session opened"},
    {24, 2, "DH", "db:sales 0x10", "database handle passed on"},
    {47, 2, "NS", "note:sales/812 1", "note opened"},
    {50, 2, "DDIS", "db:views db:sales 4 1", "view index rebuilt"},
    {54, 2, "TT", "t:\"Jane Doe/Orka\" t:\"CN=Jane Doe/O=Orka\"", "name looked up"},
    {59, 2, "D", "db:sales", "database compacted"},
    {63, 2, "TS", "t:nvela 2", "server task started"},
    {64, 2, "DIII", "db:sales 7 -1 0", "database replica settings changed"},
    {69, 2, "", "", "server statistics collected"},
    {70, 2, "NS", "note:sales/812 2", "note read"},
    {75, 2, "DN", "db:sales note:sales/418", "note moved into folder"},
    {83, 2, "NxS", "note:mailbox/77 99 2", "mail deposited"},
    {90, 2, "", "", "server shutdown requested"},
    {102, 2, "NS", "note:sales/812 3", "note updated"},
    {121, 2, "TSB", "t:jdoe 443 [2,0]", "secure session opened"},
    {124, 2, "NN", "note:sales/812 note:sales/418", "response note created"},
    {127, 2, "DxxID", "db:sales 11 22 5 db:archive", "note copied to another database"},
    {128, 2, "N", "note:sales/812", "note signed"},
    {129, 2, "NxxTTS", "note:sales/812 11 22 t:Order t:Subject 1", "note form computed"},
    {130, 2, "NPK", "note:sales/812 item:sales/812/Subject", "item read"},
    {131, 2, "NPKT", "note:sales/812 item:sales/812/Subject t:\"Quarterly figures\"", "item changed"},
    {136, 2, "DDWWS", "db:sales db:archive time:lastrep 3", "database replicated since a time"},
    {137, 2, "DDSSI", "db:sales db:archive 1 2 40", "replication pass finished"},
    {138, 2, "DD", "db:sales db:archive", "database copied"},
    {139, 2, "DDTS", "db:sales db:archive t:Orders 1", "design refreshed from template"},
    {140, 2, "DDTS", "db:sales db:archive t:Orders 2", "design replaced from template"},
    {144, 2, "D", "db:names", "directory database refreshed"},
    {164, 2, "NS", "note:sales/418 0", "note deleted"},
    {170, 2, "DI", "db:sales 5", "database quota checked"},
    {209, 2, "DDIIxI", "db:views db:sales 1 2 33 3", "view refreshed"},
    {223, 2, "DI", "db:mailbox 1", "mail routed into the mailbox"},
    {224, 2, "ITTITI", "1 t:jdoe t:\"Jane Doe/Orka\" 2 t:http 443", "user authenticated over a protocol"},
    {225, 2, "ITITI", "3 t:jdoe 4 t:imap 143", "protocol session ended"},
    {226, 2, "INTI", "9 note:sales/812 t:abc 0", "agent ran on a note"},
    {227, 2, "I", "42", "server timer fired"},
    {244, 2, "DNIII", "db:sales note:sales/418 1 2 3", "note unread marks changed"},
    {251, 2, "NxI", "note:sales/812 11 6", "note attachment detached"},
    {252, 2, "NPKIxT", "note:sales/812 item:sales/812/Body 4 55 t:\"rich text\"", "item appended"},
    {256, 2, "DII", "db:sales 1 2", "database option set"},
    {257, 2, "DII", "db:sales 3 4", "database option cleared"},
    {0, 0, nullptr, nullptr, nullptr},  // end of table
};

// Counts the end row too, so adding or removing an event means changing both the number here and
// the one in the message. It catches a lost or extra row at compile time, but not a repeated id or
// a layout that disagrees with its defaults.
static_assert(sizeof kHostEvents / sizeof kHostEvents[0] == 52, "51 events and the end row");

// Returns a pointer into the static table, valid for the whole run and not to be freed, or nullptr
// for an id without a row; callers have to check before reading the layout.
const HostEventKind *FindHostEvent(uint16_t eventId)
{
    // The scan stops on the null layout, not on id 0, so the end row itself is never returned,
    // even for id 0. Rows are compared one by one, so their order doesn't matter for finding them,
    // but with a repeated id the earlier row would hide the later one.
    for (const HostEventKind *row = kHostEvents; row->slots != nullptr; ++row)
        if (row->eventId == eventId)
            return row;
    // Reached when no row matched: 11, for example, falls between the rows for 10 and 12 and is
    // still compared with all the rest first.
    return nullptr;
}

}  // namespace hostserver
