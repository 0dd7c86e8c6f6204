package com.orka.vela.tasklet;

import java.nio.file.Path;

/** What the task manager offers a tasklet; handed to {@link Tasklet#start}. Safe from any thread. */
public interface TaskletContext {

    /** Writes one line to the host log, prefixed with the tasklet's name. */
    void log(String line);

    /** The host program directory. */
    Path programDirectory();

    /** The host data directory; the place for a tasklet's files. */
    Path dataDirectory();

    /** A framework property (the profile's "framework.*" settings and the "vela.*" ones), or null. */
    String property(String key);

    /**
     * How many pieces of work wait in this tasklet's queue behind the call now running; 0 when none
     * do (and wherever no task manager runs the tasklet). To write out a batch at the end of a
     * burst, use {@link Tasklet#onIdle()}: the last piece of work may be a command, not an event.
     */
    default int waiting() {
        return 0;
    }
}
