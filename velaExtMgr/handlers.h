// The payload functions of the registered events, one per handler family
// file; each is named after the smallest event id it serves.
#ifndef VELAEXTMGR_HANDLERS_H
#define VELAEXTMGR_HANDLERS_H

#include "velaExtMgr/event_registration.h"

// Gives the payload functions one shared signature, the one EventHandler requires, so that
// eventTable can store their addresses. A definition whose parameters differ from the macro's
// would be a separate overload, and the table's reference would then fail at link time. The 48
// functions serve 51 rows, because handleEvent1 stands in two and handleEvent47 in three. A new
// event needs a declaration here, a definition, a table row and a higher kRegisteredEventCount.
#define VELA_HANDLER(name) int32_t name(EventParams &params, const HostEventRecord &record)

// handlers_database.cpp
VELA_HANDLER(handleEvent1);
VELA_HANDLER(handleEvent5);
VELA_HANDLER(handleEvent7);
VELA_HANDLER(handleEvent8);
VELA_HANDLER(handleEvent10);
VELA_HANDLER(handleEvent12);
VELA_HANDLER(handleEvent13);
VELA_HANDLER(handleEvent24);
VELA_HANDLER(handleEvent59);
VELA_HANDLER(handleEvent64);
VELA_HANDLER(handleEvent144);
VELA_HANDLER(handleEvent170);
VELA_HANDLER(handleEvent223);
VELA_HANDLER(handleEvent256);
VELA_HANDLER(handleEvent257);

// handlers_note.cpp
VELA_HANDLER(handleEvent6);
// Reached from rows 47, 102 and 164, so a change to its fields changes all three messages.
VELA_HANDLER(handleEvent47);
VELA_HANDLER(handleEvent70);
VELA_HANDLER(handleEvent75);
VELA_HANDLER(handleEvent124);
VELA_HANDLER(handleEvent128);
VELA_HANDLER(handleEvent129);
VELA_HANDLER(handleEvent226);
VELA_HANDLER(handleEvent244);
VELA_HANDLER(handleEvent251);

// handlers_item.cpp
VELA_HANDLER(handleEvent130);
VELA_HANDLER(handleEvent131);
VELA_HANDLER(handleEvent252);

// handlers_two_database.cpp
VELA_HANDLER(handleEvent50);
VELA_HANDLER(handleEvent127);
VELA_HANDLER(handleEvent136);
VELA_HANDLER(handleEvent137);
VELA_HANDLER(handleEvent138);
VELA_HANDLER(handleEvent139);
VELA_HANDLER(handleEvent140);
VELA_HANDLER(handleEvent209);

// handlers_mail.cpp
VELA_HANDLER(handleEvent83);

// handlers_argument.cpp
VELA_HANDLER(handleEvent3);
VELA_HANDLER(handleEvent4);
VELA_HANDLER(handleEvent23);
VELA_HANDLER(handleEvent54);
VELA_HANDLER(handleEvent63);
VELA_HANDLER(handleEvent69);
VELA_HANDLER(handleEvent90);
VELA_HANDLER(handleEvent121);
VELA_HANDLER(handleEvent224);
VELA_HANDLER(handleEvent225);
VELA_HANDLER(handleEvent227);

#undef VELA_HANDLER

#endif
