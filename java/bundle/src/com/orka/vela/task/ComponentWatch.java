package com.orka.vela.task;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Consumer;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.BundleEvent;
import org.osgi.framework.BundleListener;
import org.osgi.framework.ServiceEvent;
import org.osgi.framework.ServiceListener;
import org.osgi.util.tracker.ServiceTracker;

/**
 * Says in the host log, one line each, which components of which bundle did not become active and
 * why, as the component runtime (Declarative Services) tells it: an activate method that threw (its
 * trace goes to the component's failure log), a mandatory reference without a service, a required
 * configuration that is missing. Without this a component that never becomes a tasklet leaves its
 * reason only in the framework's own log. The runtime is asked once things have been quiet for
 * {@value #QUIET_MILLIS} ms after a bundle or a service came or went, on a thread of its own; a
 * reason is reported once, again only when it changes, and its end is reported too.
 */
final class ComponentWatch implements TaskletService.ComponentLister {
    static final long QUIET_MILLIS = 1000;
    private static final String SCR = "org.osgi.service.component.runtime.ServiceComponentRuntime";

    private final BundleContext context;
    private final Consumer<String> log;
    private final FailureLog failures;
    private final ServiceTracker<Object, Object> runtime;
    private final Thread thread;
    private final BundleListener bundles = e -> {
        if (e.getType() == BundleEvent.STARTED || e.getType() == BundleEvent.UPDATED) {
            poke(QUIET_MILLIS);
        }
    };
    private final ServiceListener services = e -> {
        if (e.getType() != ServiceEvent.MODIFIED_ENDMATCH) {
            poke(QUIET_MILLIS);
        }
    };
    /** Reported reason by bundle revision and component; only the watch's thread touches it. */
    private final Map<String, String> reported = new HashMap<>();
    /** A look is due at {@link #dueAt} ({@link System#nanoTime()}). */
    private boolean pending;
    private long dueAt;
    private boolean stopping;
    private boolean apiMissingSaid;

    ComponentWatch(BundleContext context, Consumer<String> log, Path dataDir) {
        this.context = context;
        this.log = log;
        this.failures = new FailureLog(dataDir);
        this.runtime = new ServiceTracker<>(context, SCR, null);
        this.thread = new Thread(this::loop, "vela-components");
        this.thread.setDaemon(true);
    }

    void start() {
        runtime.open();
        context.addBundleListener(bundles);
        context.addServiceListener(services);
        thread.start();
        poke(QUIET_MILLIS);
    }

    void stop() {
        context.removeServiceListener(services);
        context.removeBundleListener(bundles);
        synchronized (this) {
            stopping = true;
            notifyAll();
        }
        try {
            thread.join(5000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        runtime.close();
    }

    /** A tasklet service whose object could not be had: its component's activation failed, look now. */
    void checkNow() {
        poke(0);
    }

    private synchronized void poke(long millis) {
        long at = System.nanoTime() + millis * 1_000_000L;
        // quiet means nothing happened for a while: each event puts the look off, but a look asked
        // for now is not put off
        if (!pending || millis > 0 && dueAt - System.nanoTime() > 0 || at - dueAt < 0) {
            dueAt = at;
        }
        pending = true;
        notifyAll();
    }

    private void loop() {
        while (true) {
            synchronized (this) {
                while (!stopping && (!pending || dueAt - System.nanoTime() > 0)) {
                    long left = pending ? Math.max(1, (dueAt - System.nanoTime()) / 1_000_000L) : 0;
                    try {
                        wait(left);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
                if (stopping) {
                    return;
                }
                pending = false;
            }
            try {
                report();
            } catch (RuntimeException | LinkageError e) {
                log.accept("Components could not be looked at: " + e);
            }
        }
    }

    private List<ComponentStates.State> states() {
        Object scr = runtime.getService();
        if (scr == null) {
            return null;
        }
        try {
            return ComponentStates.of(scr, context);
        } catch (LinkageError e) {
            // the runtime's API is not wired to this bundle (its import is optional)
            if (!apiMissingSaid) {
                apiMissingSaid = true;
                log.accept("Components are not reported: the component runtime's API is not wired (" + e + ")");
            }
            return null;
        }
    }

    private void report() {
        List<ComponentStates.State> states = states();
        if (states == null) {
            return;
        }
        Set<String> seen = new HashSet<>();
        for (ComponentStates.State s : states) {
            String key = s.bundle().getBundleId() + "/" + s.bundle().getLastModified() + "/" + s.component();
            seen.add(key);
            if (s.reason() == null) {
                if (reported.remove(key) != null) {
                    log.accept("Component " + describe(s) + " is " + s.state() + " now");
                }
                continue;
            }
            if (s.reason().equals(reported.get(key))) {
                continue;
            }
            reported.put(key, s.reason());
            String where = "";
            if (s.trace() != null) {
                Path file = failures.write(s.component(), "activation (component " + s.component() + ")", null, s.trace());
                where = file == null ? "" : "; the stack trace is in " + file;
            }
            log.accept("Component " + describe(s) + (s.tasklet() ? " did not become a tasklet: " : " is not active: ")
                    + s.reason() + where);
        }
        reported.keySet().retainAll(seen);
    }

    private static String describe(ComponentStates.State s) {
        Bundle b = s.bundle();
        return s.component() + " (" + b.getSymbolicName() + " " + b.getVersion() + " [" + b.getBundleId()
                + "])";
    }

    /** For "components": every component with its state, and the reason where it is not active. */
    @Override
    public List<String> lines() {
        List<ComponentStates.State> states;
        try {
            states = states();
        } catch (RuntimeException e) {
            return List.of("Components could not be looked at: " + e);
        }
        if (states == null) {
            return List.of("No component runtime (Declarative Services) is running");
        }
        List<String> lines = new ArrayList<>();
        lines.add(states.size() + " component(s)");
        for (ComponentStates.State s : states) {
            lines.add("  " + describe(s) + ": " + s.state() + (s.tasklet() ? ", a tasklet" : "")
                    + (s.reason() == null ? "" : "; " + s.reason()));
        }
        return lines;
    }
}
