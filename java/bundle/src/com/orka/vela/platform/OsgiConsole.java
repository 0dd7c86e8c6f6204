package com.orka.vela.platform;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.RejectedExecutionException;
import java.util.function.BiConsumer;
import java.util.function.Consumer;
import java.util.regex.Pattern;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.FrameworkUtil;
import org.osgi.framework.ServiceReference;

/**
 * The console's "osgi" command: {@code osgi lb}, {@code osgi start ID}, {@code osgi stop ID},
 * {@code osgi update ID}, {@code osgi headers ID}, run by the framework commands that the profile
 * installs, their output in the host log line by line.
 *
 * <p>Only these verbs, with plain words as arguments, are passed on: the command shell would
 * otherwise run any script it is given (it can create Java objects), and any process of the host
 * can put a text on the container's queue. The commands run on a thread of their own, so stopping
 * a bundle, which waits for its tasklets to stop, never holds up the container's loop.
 */
public final class OsgiConsole {
    static final Set<String> VERBS = Set.of("lb", "start", "stop", "update", "headers");
    private static final Pattern ARG = Pattern.compile("[A-Za-z0-9._-]{1,64}");
    static final String USAGE = "Usage: osgi lb | osgi start ID | osgi stop ID | osgi update ID | osgi headers ID";
    private static final String PROCESSOR = "org.apache.felix.service.command.CommandProcessor";

    private static ExecutorService executor;

    private OsgiConsole() {
    }

    /**
     * Checks the command and queues it; every outcome is logged, refusals through
     * {@code logRepeated} (kind, line), as any queue writer can call them up. Never throws.
     */
    public static void execute(String args, Consumer<String> log, BiConsumer<String, String> logRepeated) {
        String line = args == null ? "" : args.strip();
        String error = check(line);
        if (error != null) {
            logRepeated.accept("osgi: refused", error);
            return;
        }
        try {
            executor().execute(() -> run(line, log));
        } catch (RejectedExecutionException e) {
            log.accept("osgi: the framework commands are shutting down; " + line + " not run");
        }
    }

    /** Null for a command that may run, else the line that says why not. */
    static String check(String line) {
        if (line.isEmpty()) {
            return USAGE;
        }
        String[] words = line.split("\\s+");
        if (!VERBS.contains(words[0].toLowerCase(Locale.ROOT))) {
            return "osgi: unknown command " + words[0] + "; " + USAGE;
        }
        boolean needsId = !words[0].equalsIgnoreCase("lb");
        if (needsId && words.length != 2 || !needsId && words.length > 2) {
            return USAGE;
        }
        for (int i = 1; i < words.length; i++) {
            if (!ARG.matcher(words[i]).matches()) {
                return "osgi: " + words[i] + " is not a bundle id or name; " + USAGE;
            }
        }
        return null;
    }

    static synchronized void shutdown() {
        if (executor != null) {
            executor.shutdown();
            executor = null;
        }
    }

    private static synchronized ExecutorService executor() {
        if (executor == null) {
            executor = Executors.newSingleThreadExecutor(r -> {
                Thread t = new Thread(r, "vela-osgi-console");
                t.setDaemon(true);
                return t;
            });
        }
        return executor;
    }

    private static void run(String line, Consumer<String> log) {
        try {
            Bundle self = FrameworkUtil.getBundle(OsgiConsole.class);
            BundleContext context = self == null ? null : self.getBundleContext();
            ServiceReference<?> ref = context == null ? null : context.getServiceReference(PROCESSOR);
            if (ref == null) {
                log.accept("osgi: the framework commands are not running; add the command bundles to the profile");
                return;
            }
            String refused = refusedTarget(line, context, self);
            if (refused != null) {
                log.accept(refused);
                return;
            }
            Object processor = context.getService(ref);
            try {
                String out = GogoSession.run(processor, lowerVerb(line));
                if (out.isBlank()) {
                    log.accept("osgi " + line + ": done");
                } else {
                    out.lines().filter(l -> !l.isBlank()).forEach(l -> log.accept("osgi: " + l.stripTrailing()));
                }
            } finally {
                context.ungetService(ref);
            }
        } catch (Exception | LinkageError e) {
            log.accept("osgi " + line + ": " + DeployWatcher.reason(e));
        }
    }

    /**
     * Stopping or updating the framework or the task manager's own bundle from its console would
     * leave the container running with no task manager to take the next command, this one's
     * "start" included; a restart of the container does that job.
     */
    static String refusedTarget(String line, BundleContext context, Bundle self) {
        String[] words = line.split("\\s+");
        String verb = words[0].toLowerCase(Locale.ROOT);
        if (words.length < 2 || !(verb.equals("stop") || verb.equals("update"))) {
            return null;
        }
        String target = words[1];
        for (Bundle b : context.getBundles()) {
            boolean named = target.equals(Long.toString(b.getBundleId())) || target.equals(b.getSymbolicName());
            if (named && (b.getBundleId() == 0 || b.equals(self))) {
                return "osgi: " + verb + " " + target + " refused: " + b.getSymbolicName()
                        + " runs this console; restart the container instead";
            }
        }
        return null;
    }

    private static String lowerVerb(String line) {
        String[] words = line.split("\\s+", 2);
        return words[0].toLowerCase(Locale.ROOT) + (words.length > 1 ? " " + words[1] : "");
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
