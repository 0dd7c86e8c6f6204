package com.orka.vela.platform;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.BundleException;
import org.osgi.framework.FrameworkEvent;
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
 */
final class DeployWatcher {
    static final long DEFAULT_POLL_MILLIS = 500;
    private static final long REFRESH_WAIT_MILLIS = 10_000;

    private final BundleContext context;
    private final Consumer<String> log;
    private final Path folder;
    private final long pollMillis;
    private final Thread thread;
    private volatile boolean stopping;
    /** What each file looked like at the last look, and what was last done with it. */
    private final Map<Path, Seen> seen = new HashMap<>();

    private record Seen(long size, long modified, boolean taken) {
    }

    private DeployWatcher(BundleContext context, Consumer<String> log, Path folder, long pollMillis) {
        this.context = context;
        this.log = log;
        this.folder = folder;
        this.pollMillis = pollMillis;
        this.thread = new Thread(this::loop, "vela-deploy");
        this.thread.setDaemon(true);
    }

    static DeployWatcher start(BundleContext context, Consumer<String> log) {
        String data = context.getProperty("vela.data.dir");
        String profile = context.getProperty("vela.profile.name");
        Path folder = Path.of(data == null ? "." : data, "osgi-vela", "deploy",
                profile == null || profile.isEmpty() ? "default" : profile);
        DeployWatcher w = new DeployWatcher(context, log, folder, pollMillis(context));
        w.thread.start();
        return w;
    }

    private static long pollMillis(BundleContext context) {
        try {
            String text = context.getProperty("vela.deploy.poll.millis");
            long value = text == null ? DEFAULT_POLL_MILLIS : Long.parseLong(text.trim());
            return value > 0 ? value : DEFAULT_POLL_MILLIS;
        } catch (NumberFormatException e) {
            return DEFAULT_POLL_MILLIS;
        }
    }

    void stop() {
        stopping = true;
        thread.interrupt();
        try {
            thread.join(REFRESH_WAIT_MILLIS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void loop() {
        try {
            Files.createDirectories(folder);
        } catch (IOException e) {
            log.accept("Deploy folder " + folder + " cannot be made: " + e.getMessage() + "; not watched");
            return;
        }
        reconcile();
        while (!stopping) {
            try {
                scan();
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

    /** Bundles left by an earlier run whose file is gone are uninstalled; the others are looked at anew. */
    private void reconcile() {
        Map<Path, BasicFileAttributes> files = list();
        for (Bundle b : context.getBundles()) {
            Path file = fileOf(b);
            if (file == null) {
                continue;
            }
            BasicFileAttributes a = files.get(file);
            if (a == null) {
                uninstall(b, file);
            } else if (a.lastModifiedTime().toMillis() <= b.getLastModified()) {
                // installed from this very file by an earlier run: nothing to do but keep it going
                seen.put(file, new Seen(a.size(), a.lastModifiedTime().toMillis(), true));
                if (b.getState() != Bundle.ACTIVE && b.getHeaders("").get("Fragment-Host") == null) {
                    log.accept("Deploy " + file.getFileName() + ": " + describe(b) + " kept, " + startOutcome(b));
                }
            }
        }
    }

    private void scan() {
        Map<Path, BasicFileAttributes> files = list();
        for (Map.Entry<Path, BasicFileAttributes> e : files.entrySet()) {
            Path file = e.getKey();
            long size = e.getValue().size();
            long modified = e.getValue().lastModifiedTime().toMillis();
            Seen before = seen.get(file);
            if (before != null && before.size == size && before.modified == modified) {
                if (!before.taken && !stopping) {
                    take(file);
                    seen.put(file, new Seen(size, modified, true));
                }
                continue;
            }
            // changed since the last look (or new): wait one more look for it to hold still
            seen.put(file, new Seen(size, modified, false));
        }
        for (Path file : List.copyOf(seen.keySet())) {
            if (!files.containsKey(file)) {
                Seen before = seen.remove(file);
                Bundle b = bundleAt(file);
                if (b != null && before.taken) {
                    uninstall(b, file);
                }
            }
        }
    }

    private Map<Path, BasicFileAttributes> list() {
        Map<Path, BasicFileAttributes> files = new TreeMap<>();
        try (DirectoryStream<Path> dir = Files.newDirectoryStream(folder, "[!.]*.jar")) {
            for (Path p : dir) {
                BasicFileAttributes a = Files.readAttributes(p, BasicFileAttributes.class);
                if (a.isRegularFile()) {
                    files.put(p.toAbsolutePath().normalize(), a);
                }
            }
        } catch (IOException e) {
            // a folder removed meanwhile looks empty; it is made again at the next start
        }
        return files;
    }

    /** Installs a new file's bundle or updates the bundle of a replaced one, then starts it. */
    private void take(Path file) {
        Bundle b = bundleAt(file);
        String name = file.getFileName().toString();
        if (b == null) {
            try (InputStream in = Files.newInputStream(file)) {
                b = context.installBundle(location(file), in);
            } catch (IOException | BundleException | RuntimeException e) {
                log.accept("Deploy " + name + ": not installed: " + reason(e));
                return;
            }
            log.accept("Deploy " + name + ": " + describe(b) + " installed, " + startOutcome(b));
            return;
        }
        String old = describe(b);
        try (InputStream in = Files.newInputStream(file)) {
            b.update(in);
        } catch (IOException | BundleException | RuntimeException e) {
            log.accept("Deploy " + name + ": " + old + " not updated: " + reason(e));
            return;
        }
        refresh(b);
        log.accept("Deploy " + name + ": " + old + " updated to " + b.getVersion() + ", " + startOutcome(b));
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

    /** Starts the bundle unless it is a fragment; the outcome, or the resolver's reason, as text. */
    private static String startOutcome(Bundle b) {
        if (b.getHeaders("").get("Fragment-Host") != null) {
            return "a fragment (not started)";
        }
        if (b.getState() == Bundle.ACTIVE) {
            return "started";
        }
        try {
            b.start();
            return "started";
        } catch (BundleException | RuntimeException e) {
            return "not started: " + reason(e);
        }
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

    private Bundle bundleAt(Path file) {
        return context.getBundle(location(file));
    }

    private Path fileOf(Bundle b) {
        String loc = b.getLocation();
        String prefix = folder.toAbsolutePath().normalize().toUri().toString();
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

    private static String describe(Bundle b) {
        return b.getSymbolicName() + " " + b.getVersion() + " [" + b.getBundleId() + "]";
    }

    /** An exception's message on one line: the resolver's reasons come on several. */
    static String reason(Throwable e) {
        String m = e.getMessage();
        if (m == null || m.isBlank()) {
            m = e.toString();
        }
        return String.join("; ", m.strip().lines().map(String::strip).filter(l -> !l.isEmpty()).toList());
    }
}
