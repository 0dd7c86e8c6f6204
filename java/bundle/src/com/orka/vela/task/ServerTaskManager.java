package com.orka.vela.task;

import java.time.Instant;
import java.time.LocalDate;
import java.util.ArrayDeque;

/**
 * The container's entry into the tasklet service. The container calls every method from its main
 * thread and ends its loop when a call leaves a Java exception pending, so none of them lets one out.
 *
 * <p>The container registers the three natives on this class. Until it has (during the framework's
 * start, or when the class runs outside the container), log lines go to the JVM's error output and
 * are kept, up to {@value #EARLY_LINES}, for the host log; the timers fall back to the JVM's clock.
 */
public final class ServerTaskManager {
    private static final int EARLY_LINES = 100;
    private static final ServerTaskManager INSTANCE = new ServerTaskManager();
    static final HostBridge HOST = new NativeHost();

    private volatile TaskletService service;

    private ServerTaskManager() {
    }

    /** The one task manager; reached by reflection. */
    public static ServerTaskManager getInstance() {
        return INSTANCE;
    }

    /** One pass of the container's loop: periodic runs and daily calls are queued, never waited for. */
    public void addinDispatch() {
        try {
            TaskletService s = service;
            if (s != null) {
                s.dispatch();
            }
        } catch (Throwable t) {
            report("dispatch", t);
        }
    }

    /** One text from the container queue: an event for the tasklets, or a console command. */
    public void processCommand(String text) {
        // taken first, so an event's arrival does not include the time spent reading it
        Instant received = Instant.now();
        try {
            TaskletService s = service;
            if (s == null) {
                HOST.log("The tasklet service is not running; message dropped");
                return;
            }
            s.processCommand(text, received);
        } catch (Throwable t) {
            report("command", t);
        }
    }

    /** Stops every tasklet, within the bound that "vela.tasklet.stop.seconds" sets. */
    public void dispose() {
        try {
            TaskletService s = service;
            if (s != null) {
                s.dispose();
            }
        } catch (Throwable t) {
            report("dispose", t);
        }
    }

    static void attach(TaskletService s) {
        INSTANCE.service = s;
    }

    static void detach(TaskletService s) {
        if (INSTANCE.service == s) {
            INSTANCE.service = null;
        }
    }

    private static void report(String what, Throwable t) {
        try {
            HOST.log("Task manager " + what + " failed: " + t);
        } catch (Throwable ignored) {
            // nothing is left to report through
        }
    }

    private static native boolean addInSecondsHaveElapsed(int seconds);

    private static native boolean addInDayHasElapsed();

    private static native void addInLogMessageText(String text);

    /** The natives, with the fallbacks used while they are not registered. */
    private static final class NativeHost implements HostBridge {
        private final ArrayDeque<String> early = new ArrayDeque<>();
        private long lastTick = System.nanoTime();
        private LocalDate today = LocalDate.now();
        private volatile boolean clockNoted;

        @Override
        public synchronized void log(String line) {
            String text = line == null ? "" : line;
            try {
                while (!early.isEmpty()) {
                    addInLogMessageText(early.peekFirst());
                    early.removeFirst();
                }
                addInLogMessageText(text);
            } catch (UnsatisfiedLinkError e) {
                // Kept for the host log once the natives are registered; only
                // what does not fit goes to the error output, so no line shows twice.
                if (early.size() < EARLY_LINES) {
                    early.addLast(text);
                } else {
                    System.err.println("[vela] " + text);
                }
            }
        }

        @Override
        public boolean secondsElapsed(int seconds) {
            try {
                return addInSecondsHaveElapsed(seconds);
            } catch (UnsatisfiedLinkError e) {
                noteClock();
                synchronized (this) {
                    long now = System.nanoTime();
                    if (now - lastTick < seconds * 1_000_000_000L) {
                        return false;
                    }
                    lastTick = now;
                    return true;
                }
            }
        }

        @Override
        public boolean dayElapsed() {
            try {
                return addInDayHasElapsed();
            } catch (UnsatisfiedLinkError e) {
                noteClock();
                synchronized (this) {
                    LocalDate now = LocalDate.now();
                    if (now.equals(today)) {
                        return false;
                    }
                    today = now;
                    return true;
                }
            }
        }

        private void noteClock() {
            if (!clockNoted) {
                clockNoted = true;
                log("The host timers are not registered; using the JVM's clock");
            }
        }
    }
}
