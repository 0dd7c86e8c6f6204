package com.orka.vela.platform;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Set;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BiConsumer;
import java.util.function.Consumer;
import java.util.regex.Pattern;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.FrameworkUtil;
import org.osgi.framework.ServiceReference;
import org.osgi.framework.startlevel.BundleStartLevel;

/**
 * The console's "osgi" command: {@code osgi lb}, {@code osgi headers ID}, and {@code osgi start ID},
 * {@code osgi stop ID}, {@code osgi update ID} of a bundle the deploy folder installed, their output
 * in the host log line by line.
 *
 * <p>Only these verbs, with a bundle id as the argument, are taken: the command shell would
 * otherwise run any script it is given (it can create Java objects), and any process of the host
 * can put a text on the container's queue. The id is read as a number before anything else looks
 * at it, so "00" is bundle 0 for every rule. Start, stop and update act only on deployed bundles:
 * stopping or updating the framework, the task manager or the command shell would leave the
 * container without a console to start them again, and the profile's bundles are the profile's to
 * change; a restart of the container does that job. They are carried out by the deploy folder, as
 * it starts its bundles (bounded, marked, transient). Listing and headers go to the command shell.
 *
 * <p>The commands run on a thread of their own, so a stop that waits for its tasklets never holds
 * up the container's loop; at most {@value #WAITING} wait for it, the rest are dropped and counted.
 */
public final class OsgiConsole {
    static final Set<String> VERBS = Set.of("lb", "start", "stop", "update", "headers");
    /** Verbs that change a bundle, and so act only on the deploy folder's. */
    static final Set<String> CHANGING = Set.of("start", "stop", "update");
    static final int WAITING = 16;
    private static final Pattern ID = Pattern.compile("\\d{1,18}");
    static final String USAGE = "Usage: osgi lb | osgi headers ID | osgi start ID | osgi stop ID | osgi update ID"
            + " (start, stop and update: bundles of the deploy folder)";
    private static final String PROCESSOR = "org.apache.felix.service.command.CommandProcessor";
    /** How long a command waits for the command shell while the profile's bundles still start. */
    static final long HOLD_MILLIS = 10_000;
    private static volatile boolean settled;

    private static ThreadPoolExecutor executor;
    private static volatile DeployWatcher deploy;
    private static final AtomicLong run = new AtomicLong();
    private static final AtomicLong dropped = new AtomicLong();

    /** One command as read: its verb in lower case and its bundle id (-1 for "lb"). */
    record Command(String verb, long id) {
        String text() {
            return id < 0 ? verb : verb + " " + id;
        }
    }

    private OsgiConsole() {
    }

    /**
     * Checks the command and queues it; every outcome is logged, refusals and drops through
     * {@code logRepeated} (kind, line), as any queue writer can call them up. Never throws.
     */
    public static void execute(String args, Consumer<String> log, BiConsumer<String, String> logRepeated) {
        String line = args == null ? "" : args.strip();
        try {
            String error = check(line);
            Command command = error == null ? parse(line) : null;
            if (command != null) {
                error = refusedTarget(command, context(), deploy);
            }
            if (error != null) {
                logRepeated.accept("osgi: refused", error);
                return;
            }
            executor().execute(() -> run(command, log));
        } catch (RejectedExecutionException e) {
            dropped.incrementAndGet();
            logRepeated.accept("osgi: dropped", "osgi " + line + ": dropped, " + WAITING
                    + " framework commands wait already (or the console is shutting down)");
        } catch (RuntimeException | LinkageError e) {
            log.accept("osgi " + line + ": " + DeployWatcher.reason(e));
        }
    }

    /** The line "stats" shows about the framework commands. */
    public static String stats() {
        ThreadPoolExecutor e;
        synchronized (OsgiConsole.class) {
            e = executor;
        }
        return "  osgi: " + run.get() + " command(s) run, " + dropped.get() + " dropped, "
                + (e == null ? 0 : e.getQueue().size()) + " waiting";
    }

    /** Null for a command that may run, else the line that says why not. */
    static String check(String line) {
        if (line.isEmpty()) {
            return USAGE;
        }
        String[] words = line.split("\\s+");
        String verb = words[0].toLowerCase(Locale.ROOT);
        if (!VERBS.contains(verb)) {
            return "osgi: unknown command " + words[0] + "; " + USAGE;
        }
        int wanted = verb.equals("lb") ? 1 : 2;
        if (words.length != wanted) {
            return USAGE;
        }
        if (wanted == 2 && !ID.matcher(words[1]).matches()) {
            return "osgi: " + words[1] + " is not a bundle id (a number); " + USAGE;
        }
        return null;
    }

    /** The command of a line that {@link #check} let pass. */
    static Command parse(String line) {
        String[] words = line.split("\\s+");
        return new Command(words[0].toLowerCase(Locale.ROOT), words.length > 1 ? Long.parseLong(words[1]) : -1);
    }

    /** Null when the command's bundle may be its target, else the line that says why not. */
    static String refusedTarget(Command command, BundleContext context, DeployWatcher watcher) {
        if (command.id < 0) {
            return null;
        }
        Bundle b = context == null ? null : context.getBundle(command.id);
        if (b == null) {
            return "osgi " + command.text() + ": there is no bundle " + command.id;
        }
        if (CHANGING.contains(command.verb) && (watcher == null || !watcher.isDeployed(b))) {
            return "osgi " + command.text() + " refused: " + DeployWatcher.describe(b) + " is not a bundle of the"
                    + " deploy folder; start, stop and update act only on those (restart the container for the others)";
        }
        return null;
    }

    static void attach(DeployWatcher watcher) {
        deploy = watcher;
    }

    static synchronized void shutdown() {
        deploy = null;
        if (executor != null) {
            // what waits is dropped: the container is ending
            executor.shutdownNow();
            executor = null;
        }
    }

    private static synchronized ThreadPoolExecutor executor() {
        if (executor == null) {
            executor = new ThreadPoolExecutor(1, 1, 0, TimeUnit.MILLISECONDS, new ArrayBlockingQueue<>(WAITING), r -> {
                Thread t = new Thread(r, "vela-osgi-console");
                t.setDaemon(true);
                return t;
            });
        }
        return executor;
    }

    private static BundleContext context() {
        Bundle self = FrameworkUtil.getBundle(OsgiConsole.class);
        return self == null ? null : self.getBundleContext();
    }

    private static void run(Command command, Consumer<String> log) {
        run.incrementAndGet();
        try {
            BundleContext context = context();
            DeployWatcher watcher = deploy;
            if (CHANGING.contains(command.verb)) {
                Bundle b = context == null ? null : context.getBundle(command.id);
                if (b == null || watcher == null) {
                    log.accept("osgi " + command.text() + ": there is no bundle " + command.id);
                    return;
                }
                String what = DeployWatcher.describe(b);
                String outcome = switch (command.verb) {
                    case "start" -> watcher.startDeployed(b);
                    case "stop" -> watcher.stopDeployed(b);
                    default -> watcher.updateDeployed(b);
                };
                log.accept("osgi " + command.text() + ": " + what + " " + outcome);
                return;
            }
            ServiceReference<?> ref = context == null ? null : processor(context);
            if (ref == null) {
                log.accept(context != null && stillStarting(context)
                        ? "osgi: the framework commands are still starting; osgi " + command.text() + " not run, try again"
                        : "osgi: the framework commands are not running; add the command bundles to the profile");
                return;
            }
            Object processor = context.getService(ref);
            try {
                String out = GogoSession.run(processor, command.text());
                if (out.isBlank()) {
                    log.accept("osgi " + command.text() + ": done");
                } else {
                    out.lines().filter(l -> !l.isBlank()).forEach(l -> log.accept("osgi: " + l.stripTrailing()));
                }
            } finally {
                context.ungetService(ref);
            }
        } catch (Exception | LinkageError e) {
            log.accept("osgi " + command.text() + ": " + DeployWatcher.reason(e));
        }
    }

    /**
     * The command shell's service. The profile's deferred bundles, the command shell and its
     * commands among them, start after the container has started: a command that comes before they
     * are all active waits for them, up to {@value #HOLD_MILLIS} ms. Only the first wait is made: a
     * bundle that never starts costs one wait, not one per command.
     */
    private static ServiceReference<?> processor(BundleContext context) throws InterruptedException {
        long deadline = System.nanoTime() + HOLD_MILLIS * 1_000_000L;
        while (!settled && stillStarting(context) && System.nanoTime() < deadline) {
            Thread.sleep(50);
        }
        settled = true;
        return context.getServiceReference(PROCESSOR);
    }

    /** True while a bundle marked to start (at its start level) is not active yet. */
    static boolean stillStarting(BundleContext context) {
        for (Bundle b : context.getBundles()) {
            BundleStartLevel start = b.adapt(BundleStartLevel.class);
            if (b.getBundleId() != 0 && start != null && start.isPersistentlyStarted() && b.getState() != Bundle.ACTIVE) {
                return true;
            }
        }
        return false;
    }

    /** The only class that touches the command shell's API, loaded only once the service is there. */
    private static final class GogoSession {
        static String run(Object service, String line) throws Exception {
            var processor = (org.apache.felix.service.command.CommandProcessor) service;
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            try (PrintStream out = new PrintStream(bytes, true, StandardCharsets.UTF_8)) {
                var session = processor.createSession(new ByteArrayInputStream(new byte[0]), out, out);
                try {
                    Object result = session.execute(line);
                    if (result != null) {
                        out.println(session.format(result, 1));
                    }
                } finally {
                    session.close();
                }
            }
            return bytes.toString(StandardCharsets.UTF_8);
        }
    }
}
