package com.orka.vela.task;

import com.orka.vela.tasklet.Tasklet;
import java.util.Locale;
import java.util.Optional;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import java.util.function.Function;

/**
 * The task manager without a container: the same service, tasklet threads, queues and command
 * grammar, with the host's log and timers supplied by the caller. The test kit runs tasklets through
 * it so that a test sees what the container would do; the bundle does not export it.
 */
public final class StandaloneTaskManager {

    /** The host's log and its two timers, as the task manager asks for them. */
    public interface Host {
        void log(String line);

        boolean secondsElapsed(int seconds);

        boolean dayElapsed();

        /**
         * A tasklet method threw {@code failure} in {@code what} ("onEvent 83", "start"); called on
         * the tasklet's thread before the failure is counted and its line logged.
         */
        default void failed(String tasklet, String what, Throwable failure) {
        }
    }

    private final TaskletService service;

    /** {@code properties} answers framework properties: "vela.data.dir", "vela.tasklet.queue" and the rest. */
    public StandaloneTaskManager(Host host, Function<String, String> properties) {
        HostBridge bridge = new HostBridge() {
            @Override
            public void log(String line) {
                // escaped as the container's log escapes it; the kit sees every line, none held back
                host.log(LogText.escaped(line == null ? "" : line));
            }

            @Override
            public boolean secondsElapsed(int seconds) {
                return host.secondsElapsed(seconds);
            }

            @Override
            public boolean dayElapsed() {
                return host.dayElapsed();
            }
        };
        service = new TaskletService(bridge, Settings.from(properties), host::failed);
    }

    /** Adds a tasklet and queues its start; false (and logged) when it is refused. */
    public boolean add(Tasklet tasklet) {
        return service.add(tasklet);
    }

    /** Stops and removes a tasklet, as when its service goes away. */
    public void remove(Tasklet tasklet) {
        service.remove(tasklet);
    }

    /** One queue text: an event or a command. */
    public void processCommand(String text) {
        service.processCommand(text);
    }

    /**
     * The texts of one pass as the container hands them over in one call (records of a kind byte,
     * two length bytes, the low one first, and the payload); false when a record does not fit and
     * the rest was dropped.
     */
    public boolean processCommands(byte[] batch, int length) {
        return service.processCommands(batch, length);
    }

    /** An array of the event pool to write the next batches into, as the container does; null once disposed. */
    public byte[] commandBlock() {
        return service.commandBlock();
    }

    /**
     * A batch written into {@code block} from {@link #commandBlock}, {@code length} bytes from
     * {@code at}; returns where the next one goes, or -1 (nothing taken) when that is not where the
     * free rest of the array being filled begins.
     */
    public int processPlaced(byte[] block, int at, int length) {
        return service.processPlaced(block, at, length);
    }

    /** One pass of the container's loop. */
    public void dispatch() {
        service.dispatch();
    }

    /** Stops every tasklet within the stop bound. */
    public void dispose() {
        service.dispose();
    }

    /** The tasklet's state in lower case ("starting", "running", "failed", ...), or empty when it is not added. */
    public Optional<String> state(String name) {
        return service.find(name).map(r -> r.state().name().toLowerCase(Locale.ROOT));
    }

    /**
     * Waits until the tasklet has finished the work queued before this call, watching its counts
     * rather than queueing anything, so the tasklet sees only its own work (a tasklet that batches
     * its writes by {@code TaskletContext.waiting()} flushes as it would under the container). Work
     * must be handed over from the calling thread. True when the work is done or the tasklet takes
     * no more work; false on timeout.
     */
    public boolean awaitSettled(String name, long timeout, TimeUnit unit) {
        Optional<TaskletRunner> runner = service.find(name);
        if (runner.isEmpty()) {
            return true;
        }
        TaskletRunner r = runner.get();
        long deadline = System.nanoTime() + unit.toNanos(timeout);
        while (true) {
            TaskletRunner.State state = r.state();
            // a tasklet whose start failed drops its work as it takes it, uncounted as done
            boolean takesNoWork = state == TaskletRunner.State.FAILED || state == TaskletRunner.State.STOPPED;
            // and a failing call is done once its failure is kept and logged, after the state says failed
            if (takesNoWork ? r.waiting() == 0 && !r.inCall() : r.settled()) {
                return true;
            }
            if (System.nanoTime() - deadline >= 0) {
                return false;
            }
            LockSupport.parkNanos(50_000);
        }
    }

    /** How many pieces of work of the tasklet {@code name} failed so far (0 when there is none). */
    public long failures(String name) {
        return service.find(name).map(r -> r.failed.get()).orElse(0L);
    }
}
