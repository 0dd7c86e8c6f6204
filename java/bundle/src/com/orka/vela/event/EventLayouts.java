package com.orka.vela.event;

import static com.orka.vela.event.FieldKind.BOOL;
import static com.orka.vela.event.FieldKind.HEX;
import static com.orka.vela.event.FieldKind.LIST;
import static com.orka.vela.event.FieldKind.NUMBER;
import static com.orka.vela.event.FieldKind.TEXT;

import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The payload layout of every event the queue can bring: for each event id the fields in wire
 * order with their kinds. Unnamed arguments are called after the argument position that the event
 * extension reads them from ("arg2"); values taken from a block of numbers add the value's place
 * ("arg1.3" is the third value of argument 1's block).
 */
public final class EventLayouts {
    private EventLayouts() {
    }

    private record Row(int id, String name, FieldDef... fields) {
    }

    private static final Row[] HOST_EVENTS = {
        // databases
        new Row(1, "database created", t("path")),
        new Row(2, "database opened", t("path")),
        new Row(7, "database closed", t("path")),
        new Row(59, "database compacted", t("path")),
        new Row(144, "directory database refreshed", t("path")),
        new Row(170, "database quota checked", t("path"), n("arg1")),
        new Row(223, "mail routed into the mailbox", t("mailBoxDbPath"), n("arg1")),
        new Row(256, "database option set", t("path"), n("arg1"), n("arg2")),
        new Row(257, "database option cleared", t("path"), n("arg1"), n("arg2")),
        new Row(64, "database replica settings changed", t("path"), n("arg1"), n("arg2"), n("arg3")),
        new Row(5, "database access level checked", t("path"), n("arg1"), n("arg2")),
        new Row(8, "database about to be changed", t("path"), n("arg1"), n("arg2")),
        new Row(24, "database handle passed on", t("path"), n("handleNumber")),
        new Row(10, "database statistics taken", t("path"), n("arg1.1"), n("arg1.2"), n("arg1.3"), n("arg1.4"), n("arg2")),
        new Row(12, "database searched", t("path"), n("arg1"), t("arg2"), n("arg3.1"), n("arg3.2"), n("arg3.3"), n("arg3.4")),
        new Row(13, "full-text query run", t("path"), t("arg3"), n("arg4"), n("arg5"), n("arg7.1")),
        // notes
        new Row(47, "note opened", t("path"), n("noteId"), n("arg1")),
        new Row(102, "note updated", t("path"), n("noteId"), n("arg1")),
        new Row(164, "note deleted", t("path"), n("noteId"), n("arg1")),
        new Row(70, "note read", t("path"), n("noteId"), n("arg1")),
        new Row(128, "note signed", t("path"), n("noteId")),
        new Row(251, "note attachment detached", t("path"), n("noteId"), n("arg2")),
        new Row(129, "note form computed", t("path"), n("noteId"), t("arg3"), t("arg4"), n("arg5")),
        new Row(6, "note created", t("path"), n("noteId")),
        new Row(124, "response note created", t("path"), n("noteIdRequest"), n("noteIdResponse")),
        new Row(226, "agent ran on a note", n("arg0"), t("path"), n("noteId"), t("arg2"), n("arg3")),
        new Row(75, "note moved into folder", t("path"), n("noteId")),
        new Row(244, "note unread marks changed", t("path"), n("noteId"), n("arg2"), n("arg3"), n("arg4")),
        // items
        new Row(130, "item read", t("path"), n("noteId"), t("itemName")),
        new Row(131, "item changed", t("path"), n("noteId"), t("itemName"), t("arg3")),
        new Row(252, "item appended", t("path"), n("noteId"), n("arg3"), t("itemName"), t("arg5")),
        // two databases
        new Row(127, "note copied to another database", t("srcPath"), n("arg3"), t("destPath")),
        new Row(136, "database replicated since a time", t("srcPath"), t("destPath"), t("since"), n("arg4")),
        new Row(137, "replication pass finished", t("srcPath"), t("destPath"), n("arg2"), n("arg3"), n("arg4")),
        new Row(138, "database copied", t("srcPath"), t("destPath")),
        new Row(139, "design refreshed from template", t("srcPath"), t("destPath"), t("arg2"), n("arg3")),
        new Row(140, "design replaced from template", t("srcPath"), t("destPath"), t("arg2"), n("arg3")),
        new Row(50, "view index rebuilt", t("viewDbPath"), t("dataDbPath"), n("arg2"), n("arg3")),
        new Row(209, "view refreshed", t("viewDbPath"), t("dataDbPath"), n("arg2"), n("arg3"), n("arg5")),
        // mail
        new Row(83, "mail deposited", t("from"), l("sendTo"), l("copyTo"), n("arg2")),
        // arguments only
        new Row(3, "user session started", t("arg0"), n("arg1"), b("arg2")),
        new Row(4, "console command entered", t("arg0")),
        new Row(23, "network session opened", t("arg0"), n("arg1"), n("arg2.1"), n("arg2.2")),
        new Row(121, "secure session opened", t("arg0"), n("arg1"), n("arg2.1"), n("arg2.2")),
        new Row(54, "name looked up", t("arg0"), t("arg1")),
        new Row(63, "server task started", t("arg0"), n("arg1")),
        new Row(224, "user authenticated over a protocol", n("arg0"), t("arg1"), t("arg2"), n("arg3"), t("arg4"), n("arg5")),
        new Row(225, "protocol session ended", n("arg0"), t("arg1"), n("arg2"), t("arg3"), n("arg4")),
        new Row(227, "server timer fired", n("arg0")),
        new Row(69, "server statistics collected"),
        new Row(90, "server shutdown requested"),
    };

    private static final Row[] HOOK_EVENTS = {
        // note updated
        new Row(HookEvent.NOTE_UPDATED, "note updated", t("text"), t("path"), x("noteId"), x("flags")),
        // note opened
        new Row(HookEvent.NOTE_OPENED, "note opened", t("text"), t("path"), x("noteId"), x("flags")),
    };

    /** The number of host events the event extension registers; every one has a row above. */
    public static final int HOST_EVENT_COUNT = 51;

    private static final Map<Integer, List<FieldDef>> HOST = index(HOST_EVENTS, HOST_EVENT_COUNT);
    private static final Map<Integer, List<FieldDef>> HOOK = index(HOOK_EVENTS, 2);

    // Every event of the queue asks for its layout: found by position, the id is not boxed.
    private static final List<FieldDef>[] HOST_BY_ID = byId(HOST);
    private static final List<FieldDef>[] HOOK_BY_ID = byId(HOOK);

    /** The layout of host event {@code id}, or null when the id is not one the extension reports. */
    public static List<FieldDef> hostEvent(int id) {
        return id >= 0 && id < HOST_BY_ID.length ? HOST_BY_ID[id] : null;
    }

    /** The layout of hook event {@code id}, or null for an id other than 500 and 501. */
    public static List<FieldDef> hookEvent(int id) {
        return id >= 0 && id < HOOK_BY_ID.length ? HOOK_BY_ID[id] : null;
    }

    @SuppressWarnings({"unchecked", "rawtypes"})
    private static List<FieldDef>[] byId(Map<Integer, List<FieldDef>> layouts) {
        List<FieldDef>[] table = new List[layouts.keySet().stream().mapToInt(Integer::intValue).max().orElse(-1) + 1];
        layouts.forEach((id, fields) -> table[id] = fields);
        return table;
    }

    /** What host event {@code id} reports, in a few words ("note opened"), or null for an id without a layout. */
    public static String hostEventName(int id) {
        for (Row row : HOST_EVENTS) {
            if (row.id() == id) {
                return row.name();
            }
        }
        return null;
    }

    /** Every host event id with a layout, in ascending order. */
    public static List<Integer> hostEventIds() {
        return HOST.keySet().stream().sorted().toList();
    }

    private static Map<Integer, List<FieldDef>> index(Row[] rows, int expected) {
        Map<Integer, List<FieldDef>> map = new HashMap<>();
        for (Row row : rows) {
            if (map.put(row.id(), List.of(row.fields())) != null) {
                throw new IllegalStateException("event " + row.id() + " has two layouts");
            }
        }
        if (map.size() != expected) {
            throw new IllegalStateException("expected " + expected + " layouts, found " + map.size());
        }
        return Map.copyOf(map);
    }

    private static FieldDef t(String name) {
        return new FieldDef(name, TEXT);
    }

    private static FieldDef l(String name) {
        return new FieldDef(name, LIST);
    }

    private static FieldDef n(String name) {
        return new FieldDef(name, NUMBER);
    }

    private static FieldDef b(String name) {
        return new FieldDef(name, BOOL);
    }

    private static FieldDef x(String name) {
        return new FieldDef(name, HEX);
    }
}
