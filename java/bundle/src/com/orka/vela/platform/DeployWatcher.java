package com.orka.vela.platform;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.BundleEvent;
import org.osgi.framework.BundleException;
import org.osgi.framework.FrameworkEvent;
import org.osgi.framework.SynchronousBundleListener;
import org.osgi.framework.wiring.FrameworkWiring;

/**
 * The deploy folder {@code <data dir>/osgi-vela/deploy/<profile>}: a bundle file dropped in is
 * installed and started, a replaced one updates its bundle, a removed one uninstalls it. Each step
 * is one host-log line. The folder is looked at every {@value #DEFAULT_POLL_MILLIS} ms (framework
 * property {@code vela.deploy.poll.millis}); a file is taken only once its size and time have held
 * still for one look, so a copy in progress is not installed half-written. Files whose name starts
 * with "." and files not ending in ".jar" are left alone, so a copy can be made under a hidden name
 * and renamed into place.
 *
 * <p>A bundle is installed from the file's bytes, not by reference: the framework keeps its own
 * copy, and the file can be replaced at any time. Bundles this folder installed carry its file's
 * URI as their location, so a kept framework storage is reconciled with the folder at start.
 *
 * <p>A deployed bundle is code nobody vouched for, so the folder guards the container against it:
 * <ul>
 * <li>every file a look finds new or changed is installed first, then all of them are started, so
 * a library dropped with the bundle that needs it is there when that bundle resolves; a deployed
 * bundle left unresolved is started again whenever the folder changes;
 * <li>a start runs on a thread of its own and is waited for at most {@code vela.deploy.start.seconds}
 * (10 s): an activator that never returns costs the folder that long, once;
 * <li>a start is transient, and a marker file ({@value #MARKERS}/FILE) is kept while it runs: a
 * start that ended the process (an activator calling {@code System.exit}) leaves the marker, and
 * the next start of the container leaves that bundle installed but not started, and says so,
 * until its file is replaced or removed;
 * <li>a bundle may not take the symbolic name of one of the profile's bundles (the framework, the
 * task manager, the services, the samples).
 * </ul>
 */
final class DeployWatcher {
    static final long DEFAULT_POLL_MILLIS = 500;
    static final long DEFAULT_START_SECONDS = 10;
    /** The deploy state: one marker per bundle whose start has not ended, named after its file. */
    static final String MARKERS = ".vela-starting";
    private static final long REFRESH_WAIT_MILLIS = 10_000;

    private final BundleContext context;
    private final Consumer<String> log;
    private final Path folder;
    private final Path markers;
    private final long pollMillis;
    private final long startSeconds;
    private final Thread thread;
    private volatile boolean stopping;
    /** Starts still running were interrupted, as the framework stops. */
    private volatile boolean interrupted;
    /** What each file looked like at the last look, and what was last done with it. */
    private final Map<Path, Seen> seen = new HashMap<>();
    /** Files whose bundle's start at an earlier run never ended; not started until replaced. */
    private final Set<Path> blocked = new HashSet<>();
    /** Threads of starts and stops still running, past their bound or not. */
    private final Set<Thread> steps = ConcurrentHashMap.newKeySet();
    private final SynchronousBundleListener frameworkStopping = event -> {
        if (event.getBundle().getBundleId() == 0 && event.getType() == BundleEvent.STOPPING) {
            interruptSteps();
        }
    };

    private record Seen(long size, long modified, boolean taken) {
    }

    /** A bundle a look installed or updated, waiting for its start and its line. */
    private record Taken(Path file, Bundle bundle, String done) {
    }

    private DeployWatcher(BundleContext context, Consumer<String> log, Path folder, long pollMillis, long startSeconds) {
        this.context = context;
        this.log = log;
        this.folder = folder.toAbsolutePath().normalize();
        this.markers = this.folder.resolve(MARKERS);
        this.pollMillis = pollMillis;
        this.startSeconds = startSeconds;
        this.thread = new Thread(this::loop, "vela-deploy");
        this.thread.setDaemon(true);
    }

    static DeployWatcher start(BundleContext context, Consumer<String> log) {
        String data = context.getProperty("vela.data.dir");
        String profile = context.getProperty("vela.profile.name");
        Path folder = Path.of(data == null ? "." : data, "osgi-vela", "deploy",
                profile == null || profile.isEmpty() ? "default" : profile);
        DeployWatcher w = new DeployWatcher(context, log, folder,
                positive(context, "vela.deploy.poll.millis", DEFAULT_POLL_MILLIS),
                positive(context, "vela.deploy.start.seconds", DEFAULT_START_SECONDS));
        context.addBundleListener(w.frameworkStopping);
        w.thread.start();
        return w;
    }

    private static long positive(BundleContext context, String key, long fallback) {
        try {
            String text = context.getProperty(key);
            long value = text == null ? fallback : Long.parseLong(text.trim());
            return value > 0 ? value : fallback;
        } catch (NumberFormatException e) {
            return fallback;
        }
    }

    void stop() {
        stopping = true;
        interruptSteps();
        try {
            context.removeBundleListener(frameworkStopping);
        } catch (IllegalStateException e) {
            // the bundle's context is gone already
        }
        thread.interrupt();
        try {
            thread.join(REFRESH_WAIT_MILLIS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void loop() {
        try {
            Files.createDirectories(markers);
        } catch (IOException e) {
            log.accept("Deploy folder " + folder + " cannot be made: " + e.getMessage() + "; not watched");
            return;
        }
        synchronized (this) {
            reconcile();
        }
        while (!stopping) {
            try {
                synchronized (this) {
                    scan();
                }
            } catch (RuntimeException | LinkageError e) {
                if (stopping) {
                    break;
                }
                log.accept("Deploy folder " + folder + ": " + e);
            }
            try {
                Thread.sleep(pollMillis);
            } catch (InterruptedException e) {
                break;
            }
        }
    }

    /**
     * Bundles left by an earlier run whose file is gone are uninstalled; those kept are started,
     * but for one whose start at an earlier run never ended. Files changed meanwhile are taken by
     * the first look.
     */
    private void reconcile() {
        Map<Path, BasicFileAttributes> files = list();
        List<Taken> kept = new ArrayList<>();
        for (Bundle b : context.getBundles()) {
            Path file = fileOf(b);
            if (file == null) {
                continue;
            }
            BasicFileAttributes a = files.get(file);
            if (a == null) {
                uninstall(b, file);
                continue;
            }
            if (a.lastModifiedTime().toMillis() > b.getLastModified()) {
                continue;
            }
            // installed from this very file by an earlier run
            seen.put(file, new Seen(a.size(), a.lastModifiedTime().toMillis(), true));
            checkMarker(file);
            kept.add(new Taken(file, b, describe(b) + " kept"));
        }
        startAll(kept);
        clearMarkersWithoutFile(files);
    }

    private void scan() {
        Map<Path, BasicFileAttributes> files = list();
        List<Path> ready = new ArrayList<>();
        for (Map.Entry<Path, BasicFileAttributes> e : files.entrySet()) {
            Path file = e.getKey();
            long size = e.getValue().size();
            long modified = e.getValue().lastModifiedTime().toMillis();
            Seen before = seen.get(file);
            if (before != null && before.size == size && before.modified == modified) {
                if (!before.taken && !stopping) {
                    ready.add(file);
                    seen.put(file, new Seen(size, modified, true));
                }
                continue;
            }
            // changed since the last look (or new): wait one more look for it to hold still
            seen.put(file, new Seen(size, modified, false));
        }
        boolean removed = false;
        for (Path file : List.copyOf(seen.keySet())) {
            if (!files.containsKey(file)) {
                Seen before = seen.remove(file);
                blocked.remove(file);
                deleteMarker(file);
                Bundle b = bundleAt(file);
                if (b != null && before.taken) {
                    uninstall(b, file);
                    removed = true;
                }
            }
        }
        if (ready.isEmpty() && !removed) {
            return;
        }
        List<Taken> taken = new ArrayList<>();
        for (Path file : ready) {
            Taken t = take(file);
            if (t != null) {
                taken.add(t);
            }
        }
        startAll(taken);
        startUnresolved(taken);
    }

    private Map<Path, BasicFileAttributes> list() {
        return FolderFiles.regular(folder, "*.jar");
    }

    /** Installs a new file's bundle or updates the bundle of a replaced one; null when that failed (logged). */
    private Taken take(Path file) {
        checkMarker(file);
        Bundle b = bundleAt(file);
        String name = file.getFileName().toString();
        String refused = ProfileNames.refusal(context, file, this::fileOf);
        if (refused != null) {
            log.accept("Deploy " + name + ": " + (b == null ? "" : describe(b) + " ") + "not "
                    + (b == null ? "installed" : "updated") + ": " + refused);
            return null;
        }
        if (b == null) {
            try (InputStream in = Files.newInputStream(file)) {
                b = context.installBundle(location(file), in);
            } catch (IOException | BundleException | RuntimeException e) {
                log.accept("Deploy " + name + ": not installed: " + reason(e));
                return null;
            }
            return new Taken(file, b, describe(b) + " installed");
        }
        String old = describe(b);
        try (InputStream in = Files.newInputStream(file)) {
            b.update(in);
        } catch (IOException | BundleException | RuntimeException e) {
            log.accept("Deploy " + name + ": " + old + " not updated: " + reason(e));
            return null;
        }
        refresh(b);
        return new Taken(file, b, old + " updated to " + b.getVersion());
    }

    /** Starts what a look took, in the files' order, each with its line. */
    private void startAll(List<Taken> taken) {
        for (Taken t : taken) {
            String outcome = blocked.contains(t.file) ? neverEnded(t.file) : start(t.bundle, t.file);
            log.accept("Deploy " + t.file.getFileName() + ": " + t.done + ", " + outcome);
        }
    }

    /** Deployed bundles that could not resolve before may now: a line for each that starts. */
    private void startUnresolved(List<Taken> justTaken) {
        Set<Bundle> seenNow = new HashSet<>();
        justTaken.forEach(t -> seenNow.add(t.bundle));
        for (Bundle b : context.getBundles()) {
            Path file = fileOf(b);
            if (file == null || seenNow.contains(b) || blocked.contains(file) || b.getState() != Bundle.INSTALLED
                    || isFragment(b)) {
                continue;
            }
            String outcome = start(b, file);
            if (outcome.equals("started")) {
                log.accept("Deploy " + file.getFileName() + ": " + describe(b) + " started");
            }
        }
    }

    /** "osgi start": a deployed bundle's start, as the folder makes it; the outcome as text. */
    synchronized String startDeployed(Bundle b) {
        Path file = fileOf(b);
        return blocked.contains(file) ? neverEnded(file) : start(b, file);
    }

    /** "osgi stop": a transient stop, bounded as a start is. */
    synchronized String stopDeployed(Bundle b) {
        return bounded(b, fileOf(b), "stop", () -> b.stop(Bundle.STOP_TRANSIENT), "stopped");
    }

    /** "osgi update": the bundle from its file again, as when the file is replaced. */
    synchronized String updateDeployed(Bundle b) {
        Path file = fileOf(b);
        Taken t = file == null || !Files.isRegularFile(file) ? null : take(file);
        if (t == null) {
            return "not updated (see the line before)";
        }
        return t.done + ", " + start(b, file);
    }

    /** True for a bundle this folder installed. */
    boolean isDeployed(Bundle b) {
        return fileOf(b) != null;
    }

    /** Starts the bundle unless it is a fragment, bounded and marked; the outcome as text. */
    private String start(Bundle b, Path file) {
        if (isFragment(b)) {
            return "a fragment (not started)";
        }
        if (b.getState() == Bundle.ACTIVE) {
            return "started";
        }
        if (b.getState() == Bundle.STARTING) {
            // its marker is the earlier start's: it must stay until that start ends
            return "not started: an earlier start of it has not ended";
        }
        Path marker = marker(file);
        try {
            Files.writeString(marker, stamp(file));
        } catch (IOException e) {
            return "not started: its start could not be marked in " + markers + ": " + e.getMessage();
        }
        return bounded(b, file, "start", () -> {
            try {
                b.start(Bundle.START_TRANSIENT);
            } finally {
                // a start cut short by the framework's stop did not end by itself: its marker stays
                if (!interrupted) {
                    deleteMarker(file);
                }
            }
        }, "started");
    }

    private interface BundleStep {
        void run() throws BundleException;
    }

    /**
     * Runs a bundle's start or stop on a thread of its own, waiting at most the start bound; a
     * step that ends later says so in a line of its own.
     */
    private String bounded(Bundle b, Path file, String what, BundleStep step, String success) {
        String[] outcome = new String[1];
        CountDownLatch done = new CountDownLatch(1);
        boolean[] late = new boolean[1];
        Thread t = new Thread(() -> {
            String result;
            try {
                step.run();
                result = success;
            } catch (BundleException | RuntimeException | LinkageError e) {
                result = "not " + success + ": " + reason(e);
            }
            steps.remove(Thread.currentThread());
            synchronized (outcome) {
                outcome[0] = result;
                done.countDown();
                if (late[0]) {
                    log.accept("Deploy " + file.getFileName() + ": " + describe(b) + " " + what + " ended late: "
                            + result);
                }
            }
        }, "vela-deploy-" + what + "-" + b.getBundleId());
        t.setDaemon(true);
        steps.add(t);
        t.start();
        try {
            done.await(startSeconds, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        synchronized (outcome) {
            if (outcome[0] != null) {
                return outcome[0];
            }
            late[0] = true;
        }
        return "not " + success + ": its " + what + " did not end within " + startSeconds + " s";
    }

    /**
     * The framework's stop stops a bundle whose start still runs only once that start has ended,
     * so an activator that hangs would hold up the container's end: an interrupt ends the usual
     * hang (a sleep, a wait). One that ignores interrupts costs the framework's stop bound.
     */
    private void interruptSteps() {
        interrupted = true;
        steps.forEach(Thread::interrupt);
    }

    private void uninstall(Bundle b, Path file) {
        String what = describe(b);
        try {
            b.uninstall();
            refresh(b);
            log.accept("Deploy " + file.getFileName() + ": " + what + " removed");
        } catch (BundleException | RuntimeException e) {
            log.accept("Deploy " + file.getFileName() + ": " + what + " not removed: " + reason(e));
        }
    }

    private static boolean isFragment(Bundle b) {
        return b.getHeaders("").get("Fragment-Host") != null;
    }

    /**
     * Lets go of an old revision that other bundles still use, so an updated bundle's classes are
     * its new ones only. A bundle nobody wires to has no such revision, and is not refreshed: a
     * refresh would stop and start it once more.
     */
    private void refresh(Bundle b) {
        FrameworkWiring wiring = context.getBundle(0).adapt(FrameworkWiring.class);
        if (!wiring.getRemovalPendingBundles().contains(b)) {
            return;
        }
        CountDownLatch done = new CountDownLatch(1);
        wiring.refreshBundles(List.of(b), event -> {
            if (event.getType() == FrameworkEvent.PACKAGES_REFRESHED || event.getType() == FrameworkEvent.ERROR) {
                done.countDown();
            }
        });
        try {
            done.await(REFRESH_WAIT_MILLIS, TimeUnit.MILLISECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /**
     * Blocks the file when its marker says that a start of this very file (same size and time)
     * never ended; a replaced file clears the marker. The framework's own record of the bundle
     * may be gone with the process (Runtime.halt saves nothing), so the marker goes by the file.
     */
    private void checkMarker(Path file) {
        String was;
        try {
            was = Files.readString(marker(file));
        } catch (IOException e) {
            blocked.remove(file);
            return;
        }
        if (was.equals(stamp(file))) {
            blocked.add(file);
        } else {
            blocked.remove(file);
            deleteMarker(file);
        }
    }

    private static String neverEnded(Path file) {
        return "not started: its start at an earlier run never ended (it ended or hung the container); replace or"
                + " remove " + file;
    }

    private static String stamp(Path file) {
        try {
            BasicFileAttributes a = Files.readAttributes(file, BasicFileAttributes.class);
            return a.size() + " " + a.lastModifiedTime().toMillis();
        } catch (IOException e) {
            return "(unreadable)";
        }
    }

    private Path marker(Path file) {
        return markers.resolve(file.getFileName().toString());
    }

    private void deleteMarker(Path file) {
        try {
            Files.deleteIfExists(marker(file));
        } catch (IOException e) {
            // a marker that stays keeps its bundle from starting at the next start: said then
        }
    }

    /** Markers of files no longer in the folder say nothing any more. */
    private void clearMarkersWithoutFile(Map<Path, BasicFileAttributes> files) {
        try (DirectoryStream<Path> dir = Files.newDirectoryStream(markers)) {
            for (Path m : dir) {
                if (!files.containsKey(folder.resolve(m.getFileName().toString()))) {
                    Files.deleteIfExists(m);
                }
            }
        } catch (IOException e) {
            // left for the next start
        }
    }

    private Bundle bundleAt(Path file) {
        return context.getBundle(location(file));
    }

    Path fileOf(Bundle b) {
        String loc = b.getLocation();
        String prefix = folder.toUri().toString();
        if (loc == null || !loc.startsWith(prefix)) {
            return null;
        }
        try {
            return Path.of(java.net.URI.create(loc)).toAbsolutePath().normalize();
        } catch (IllegalArgumentException e) {
            return null;
        }
    }

    private static String location(Path file) {
        return file.toAbsolutePath().normalize().toUri().toString();
    }

    static String describe(Bundle b) {
        return b.getSymbolicName() + " " + b.getVersion() + " [" + b.getBundleId() + "]";
    }

    /**
     * An exception's message on one line (the resolver's reasons come on several), with its cause:
     * the framework's "Exception in ...start()" says nothing of what the activator threw.
     */
    static String reason(Throwable e) {
        String m = e.getMessage();
        if (m == null || m.isBlank()) {
            m = e.toString();
        }
        String line = String.join("; ", m.strip().lines().map(String::strip).filter(l -> !l.isEmpty()).toList());
        Throwable cause = e.getCause();
        return cause == null || cause == e ? line : line + " (" + cause + ")";
    }
}
