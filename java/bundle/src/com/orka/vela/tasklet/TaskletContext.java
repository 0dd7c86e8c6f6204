package com.orka.vela.tasklet;

import java.nio.file.Path;

/** What the task manager offers a tasklet; handed to {@link Tasklet#start}. Safe from any thread. */
public interface TaskletContext {

    /** Writes one line to the host log, prefixed with the tasklet's name (the info level). */
    void log(String line);

    /** As {@link #log(String)}: a line of the info level. */
    default void info(String line) {
        log(line);
    }

    /** A line marked "warning: ". */
    default void warning(String line) {
        log("warning: " + line);
    }

    /** A line marked "error: ". */
    default void error(String line) {
        log("error: " + line);
    }

    /**
     * A line marked "debug: ", written only where debugging is on for this tasklet: the profile's
     * {@code framework.vela.tasklet.debug} names it (a list of names, or "*").
     */
    default void debug(String line) {
        if (debugEnabled()) {
            log("debug: " + line);
        }
    }

    /** Whether {@link #debug} lines are written, so a tasklet can skip making them. */
    default boolean debugEnabled() {
        return false;
    }

    /**
     * An error line with the exception's text; its stack trace goes to the tasklet's failure log
     * in the data directory ({@code osgi-vela/failures/NAME.log}), which the first such line names.
     */
    default void log(String line, Throwable failure) {
        error(line + ": " + failure);
    }

    /** Work for a timer: runs on the tasklet's thread like its other calls. */
    @FunctionalInterface
    interface Call {
        void run() throws Exception;
    }

    /** A timer that has not fired yet. */
    interface Timer {
        /** The call will not come; false when it already came (or is on its way). */
        boolean cancel();
    }

    /**
     * Calls {@code call} once, on the tasklet's thread, after {@code seconds} of the container's
     * one-second ticks (at least one), as the periodic runs are counted. A failure in it is a
     * failure of the tasklet ("failed in timer"). A tasklet keeps at most 10,000 timers waiting;
     * beyond that this throws {@link IllegalStateException}.
     */
    default Timer after(int seconds, Call call) {
        throw new UnsupportedOperationException("no task manager runs this tasklet");
    }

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
