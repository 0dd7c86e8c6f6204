package com.orka.vela.tasklet;

import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;

/**
 * A unit of server work, published by any bundle as an OSGi service under this interface.
 *
 * <p>The task manager calls every method of one tasklet on that tasklet's own thread, one call at
 * a time and in the order the work arrived, so a tasklet needs no locking of its own. Work waits in
 * a bounded queue per tasklet; when the queue is full, further work for that tasklet is dropped and
 * counted (see the "stats" command). A method that throws is logged and counted; the tasklet goes on
 * receiving work, except after a failed {@link #start}.
 */
public interface Tasklet {

    /**
     * The tasklet's name: a word of letters, digits, "-" or "_", unique among the tasklets. Console
     * commands that begin with it are handed to {@link #onCommand}. Names are compared ignoring case.
     */
    String name();

    /** One line shown by "help" and "list". */
    default String description() {
        return "";
    }

    /** The events and hook events this tasklet receives; asked once, when the tasklet is added. */
    default Subscription subscription() {
        return Subscription.none();
    }

    /**
     * Seconds between periodic calls of {@link #run} with empty arguments; 0 for none. Asked once,
     * when the tasklet is added. A run that is still waiting or running when the next is due is not
     * queued twice.
     */
    default int intervalSeconds() {
        return 0;
    }

    /** First call, before any other. A tasklet whose start throws gets no further work. */
    default void start(TaskletContext context) throws Exception {
    }

    /** Last call, when the tasklet's service goes away or the task manager is disposed. */
    default void stop() throws Exception {
    }

    /** A host event matching the subscription. */
    default void onEvent(HostEvent event) throws Exception {
    }

    /** A note open or note update matching the subscription. */
    default void onHookEvent(HookEvent event) throws Exception {
    }

    /**
     * A console command addressed to this tasklet ("NAME ARGS"); {@code args} is the rest of the
     * command after the name, trimmed, possibly empty. The answer, one or more lines, goes to the
     * host log; null answers "done".
     */
    default String onCommand(String args) throws Exception {
        return "no commands; try: run " + name();
    }

    /** Periodic work (empty args), or "run NAME ARGS" from the console. */
    default void run(String args) throws Exception {
    }

    /**
     * The tasklet's queue has run empty after work: the end of a burst. The place to write out what
     * the calls before it kept back (a batch of lines, a transaction), so nothing stays unwritten
     * while the tasklet waits for work, whatever the last piece of work was. Not called after the
     * start, nor after the stop.
     */
    default void onIdle() throws Exception {
    }

    /** Once each time the host's day timer reports that a day has passed. */
    default void onDayElapsed() throws Exception {
    }
}
