package com.orka.vela.task;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.time.LocalDate;
import java.util.ArrayDeque;

/**
 * The container's entry into the tasklet service. The container calls every method from its main
 * thread and ends its loop when a call leaves a Java exception pending, so none of them lets one out.
 *
 * <p>The container registers the three natives on this class only once the framework has started,
 * so the lines of the framework's start (the tasklets being added and starting) come before it.
 * Those go through the profile's log native, which the container registered before anything else,
 * so they reach the host log when they happen and in their order. Outside the container neither
 * native works: lines are kept, up to {@value #EARLY_LINES}, and written once one does (at the
 * latest on the container's first call); the timers fall back to the JVM's clock.
 */
public final class ServerTaskManager {
    private static final int EARLY_LINES = 100;
    private static final ServerTaskManager INSTANCE = new ServerTaskManager();
    static final NativeHost HOST = new NativeHost();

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
            HOST.flushEarly();
            HOST.flushRepeated();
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
        long received = WallClock.nanos();
        try {
            TaskletService s = running();
            if (s != null) {
                s.processCommand(text, received);
            }
        } catch (Throwable t) {
            report("command", t);
        }
    }

    /**
     * The texts of one pass of the container's loop ({@link CommandBatch}), each taken as {@link
     * #processCommand} takes it and in the order they came: one call for all of them spares the
     * container a call into Java and a string of its own per text, and an event of one-byte
     * characters for tasklets that keep none needs no string at all.
     */
    public void processCommands(byte[] batch, int length) {
        try {
            TaskletService s = running();
            if (s != null && !s.processCommands(batch, length)) {
                HOST.logRepeated("A batch of commands was cut short",
                        "A batch of commands had a record that does not fit; its rest was dropped");
            }
        } catch (Throwable t) {
            report("command", t);
        }
    }

    /**
     * An array for the container to write its next batches into, or null when the service is not
     * running: the container writes each batch where the array is free and hands it over with
     * {@link #processPlaced}, so that it is copied once, not into an array of the container's and
     * then again into the event pool.
     */
    public byte[] commandBlock() {
        try {
            TaskletService s = running();
            return s == null ? null : s.commandBlock();
        } catch (Throwable t) {
            report("command", t);
            return null;
        }
    }

    /**
     * The texts of one pass that the container wrote into {@code block} from {@link #commandBlock},
     * {@code length} bytes from {@code at}, taken as {@link #processCommands} takes them; returns
     * where the next batch goes, or -1 when the array is no longer the one the service reads from
     * (it was replaced meanwhile, or the service is not running): nothing was taken, and the
     * container asks for another array.
     */
    public int processPlaced(byte[] block, int at, int length) {
        try {
            TaskletService s = running();
            return s == null ? -1 : s.processPlaced(block, at, length);
        } catch (Throwable t) {
            report("command", t);
            // a batch that may have been taken in part is not handed over again
            return at + Math.max(length, 0);
        }
    }

    /** The service, with the early lines written; null (and said once a second) when it is not running. */
    private TaskletService running() {
        HOST.flushEarly();
        TaskletService s = service;
        if (s == null) {
            HOST.logRepeated("The tasklet service is not running",
                    "The tasklet service is not running; message dropped");
        }
        return s;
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
    static final class NativeHost implements HostBridge {
        private static final String PROFILE_CLASS = "com.orka.vela.launcher.OSGiProfile";

        private final HostLog out = new HostLog(this::writeEscaped, System::nanoTime);
        private final ArrayDeque<String> early = new ArrayDeque<>();
        private volatile boolean anyEarly;
        /** This class's native is registered; it stays so for the life of the process. */
        private boolean ownNative;
        /** The profile's log native, looked up on first need; null once it proved unusable. */
        private Method profileLog;
        private boolean profileLogLooked;
        private long lastTick = System.nanoTime();
        private LocalDate today = LocalDate.now();
        private volatile boolean clockNoted;

        @Override
        public void log(String line) {
            out.line(line);
        }

        @Override
        public void logRepeated(String kind, String line) {
            out.repeated(kind, line);
        }

        /** Writes what lines of a repeated kind were held back in a second that is over. */
        void flushRepeated() {
            out.flush();
        }

        private synchronized void writeEscaped(String text) {
            if (write(text)) {
                return;
            }
            // Kept for the host log once a native works; only what does not fit goes to the error
            // output, so no line shows twice.
            if (early.size() < EARLY_LINES) {
                early.addLast(text);
                anyEarly = true;
            } else {
                System.err.println("[vela] " + text);
            }
        }

        /** Writes the kept lines, if any, once a native works; cheap when there are none. */
        void flushEarly() {
            if (anyEarly) {
                synchronized (this) {
                    writeEarly();
                }
            }
        }

        /** The kept lines, then this one, through whichever native works; false when none does. */
        private boolean write(String text) {
            if (!early.isEmpty()) {
                writeEarly();
                if (!early.isEmpty()) {
                    return false;
                }
            }
            return writeOne(text);
        }

        private void writeEarly() {
            while (!early.isEmpty()) {
                if (!writeOne(early.peekFirst())) {
                    return;
                }
                early.removeFirst();
            }
            anyEarly = false;
        }

        private boolean writeOne(String text) {
            if (ownNative) {
                addInLogMessageText(text);
                return true;
            }
            try {
                addInLogMessageText(text);
                ownNative = true;
                return true;
            } catch (UnsatisfiedLinkError e) {
                return viaProfile(text);
            }
        }

        /** The line through the profile's native; false when it is not there or not registered. */
        private boolean viaProfile(String text) {
            if (!profileLogLooked) {
                profileLogLooked = true;
                profileLog = findProfileLog();
            }
            if (profileLog == null) {
                return false;
            }
            try {
                profileLog.invoke(null, text);
                return true;
            } catch (InvocationTargetException | IllegalAccessException | RuntimeException e) {
                // outside the container, or a launcher without it: it will not start working later
                profileLog = null;
                return false;
            }
        }

        /** The launcher is on the JVM's class path, where the container found it. */
        private static Method findProfileLog() {
            try {
                Class<?> profile = Class.forName(PROFILE_CLASS, false, ClassLoader.getSystemClassLoader());
                Method m = profile.getDeclaredMethod("addInLogMessageText", String.class);
                if (!Modifier.isStatic(m.getModifiers()) || !Modifier.isNative(m.getModifiers())) {
                    return null;
                }
                m.setAccessible(true);
                return m;
            } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
                return null;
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
