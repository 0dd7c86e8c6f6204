package com.orka.vela.event;

import com.orka.vela.event.pool.EventPool;

/**
 * A database hook event: "[[dbhookevent:N]];text,path,noteid,flags", the note id and the flags in
 * hexadecimal on the wire and numbers here.
 */
public final class HookEvent extends Event {
    /** Hook event id of a note update. */
    public static final int NOTE_UPDATED = 500;
    /** Hook event id of a note open. */
    public static final int NOTE_OPENED = 501;

    HookEvent(EventPool pool) {
        super(pool);
    }

    @Override
    public String kind() {
        return "dbhook";
    }

    /** The hook's text argument, or null when it could not be read. */
    public String hookText() {
        return text("text");
    }

    /** The database path, or null when it could not be read. */
    public String path() {
        return text("path");
    }

    /** The note id (0 to 4294967295), or -1 when it could not be read. */
    public long noteId() {
        return number("noteId", -1);
    }

    /** The open or update flags (0 to 65535), or -1 when they could not be read. */
    public int flags() {
        return (int) number("flags", -1);
    }
}
