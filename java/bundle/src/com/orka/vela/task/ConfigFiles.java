package com.orka.vela.task;

import java.io.IOException;
import java.io.Reader;
import java.io.StringReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.TreeMap;
import java.util.function.Consumer;
import java.util.regex.Pattern;
import com.orka.vela.platform.FolderFiles;
import org.osgi.framework.BundleContext;
import org.osgi.util.tracker.ServiceTracker;

/**
 * {@code NAME.cfg} files in the deploy folder: each is component NAME's configuration, laid over
 * the profile's {@code component.NAME.KEY} lines, put into Configuration Admin when the file
 * appears or changes, so the component runtime hands it to the component while it runs (its
 * modified method where it has one; otherwise it is activated again). A removed file leaves the
 * profile's settings (or none). The format is the usual {@code KEY = VALUE} of a properties file.
 * A file is taken once its size and time have held still for one look, as the deploy folder's
 * bundles are, and each change is one host-log line, which names the keys but not the values.
 */
final class ConfigFiles {
    static final String MARK = "vela.cfg.file";
    /** The mark of the profile's configurations (the platform's), given back with its settings. */
    static final String PROFILE_MARK = "vela.profile.origin";
    static final int MAX_BYTES = 64 * 1024;
    private static final Pattern NAME = Pattern.compile("[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}");
    private static final String CM = "org.osgi.service.cm.ConfigurationAdmin";

    private final Path folder;
    private final String profileFile;
    private final Consumer<String> log;
    private final long pollMillis;
    private final ServiceTracker<Object, Object> admin;
    private final Thread thread;
    private volatile boolean stopping;
    /** What each file looked like at the last look, and whether that look's content was taken. */
    private final Map<Path, Seen> seen = new HashMap<>();
    /** Why a file was last refused, so a refusal is told once. */
    private final Map<Path, String> refused = new HashMap<>();

    private record Seen(long size, long modified, boolean taken) {
    }
    /** What was last applied per file: its entries, so an unchanged content is not applied again. */
    private final Map<Path, Map<String, String>> applied = new HashMap<>();
    private boolean reconciled;
    private boolean apiMissingSaid;

    ConfigFiles(BundleContext context, Consumer<String> log) {
        String data = context.getProperty("vela.data.dir");
        String profile = context.getProperty("vela.profile.name");
        this.folder = Path.of(data == null ? "." : data, "osgi-vela", "deploy",
                profile == null || profile.isEmpty() ? "default" : profile).toAbsolutePath().normalize();
        this.profileFile = context.getProperty("vela.profile.file");
        this.log = log;
        this.pollMillis = poll(context.getProperty("vela.deploy.poll.millis"));
        this.admin = new ServiceTracker<>(context, CM, null);
        this.thread = new Thread(this::loop, "vela-config-files");
        this.thread.setDaemon(true);
    }

    private static long poll(String text) {
        try {
            long v = text == null ? 500 : Long.parseLong(text.trim());
            return v > 0 ? v : 500;
        } catch (NumberFormatException e) {
            return 500;
        }
    }

    void start() {
        admin.open();
        thread.start();
    }

    void stop() {
        stopping = true;
        thread.interrupt();
        try {
            thread.join(5000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        admin.close();
    }

    private void loop() {
        while (!stopping) {
            try {
                Object service = admin.getService();
                if (service != null) {
                    look(service);
                }
            } catch (LinkageError e) {
                if (!apiMissingSaid) {
                    apiMissingSaid = true;
                    log.accept("Configuration files are not read: Configuration Admin's API is not wired (" + e + ")");
                }
            } catch (RuntimeException e) {
                log.accept("Configuration files in " + folder + ": " + e);
            }
            try {
                Thread.sleep(pollMillis);
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    private void look(Object service) {
        Map<Path, BasicFileAttributes> files = list();
        if (!reconciled) {
            reconciled = true;
            // files removed while the container was down leave configurations behind
            for (String file : ConfigFileWriter.marked(service, MARK)) {
                Path p = Path.of(file);
                if (!files.containsKey(p)) {
                    revert(service, p);
                }
            }
        }
        for (Map.Entry<Path, BasicFileAttributes> e : files.entrySet()) {
            long size = e.getValue().size();
            long modified = e.getValue().lastModifiedTime().toMillis();
            Seen before = seen.get(e.getKey());
            if (before != null && before.size() == size && before.modified() == modified) {
                if (!before.taken()) {
                    take(service, e.getKey(), size);
                    seen.put(e.getKey(), new Seen(size, modified, true));
                }
                continue;
            }
            // new or changed since the last look: wait one more look for it to hold still
            seen.put(e.getKey(), new Seen(size, modified, false));
        }
        for (Path p : List.copyOf(seen.keySet())) {
            if (!files.containsKey(p)) {
                seen.remove(p);
                refused.remove(p);
                if (applied.remove(p) != null) {
                    revert(service, p);
                }
            }
        }
    }

    private Map<Path, BasicFileAttributes> list() {
        return FolderFiles.regular(folder, "*.cfg");
    }

    private static String pid(Path file) {
        String n = file.getFileName().toString();
        return n.substring(0, n.length() - ".cfg".length());
    }

    /** Applies a file that held still, unless its entries are those applied last. */
    private void take(Object service, Path file, long size) {
        String pid = pid(file);
        String label = "Configuration " + file.getFileName() + ": ";
        if (!NAME.matcher(pid).matches()) {
            refuse(file, label + "passed over: the name is not a component name (letters, digits, '.', '_', '-')");
            return;
        }
        Map<String, String> entries;
        try {
            if (size > MAX_BYTES) {
                throw new IOException("larger than " + MAX_BYTES + " bytes");
            }
            entries = read(Files.readString(file, StandardCharsets.UTF_8));
        } catch (IOException | IllegalArgumentException e) {
            refuse(file, label + "not read: " + e.getMessage() + "; the component keeps its settings");
            return;
        }
        refused.remove(file);
        Map<String, String> last = applied.get(file);
        if (entries.equals(last)) {
            return;
        }
        Map<String, String> merged = new TreeMap<>(profileEntries(pid));
        merged.putAll(entries);
        try {
            ConfigFileWriter.set(service, pid, merged, MARK, file.toString());
        } catch (IOException | RuntimeException e) {
            log.accept(label + "not applied: " + e.getMessage());
            return;
        }
        applied.put(file, entries);
        log.accept(label + "component " + pid + (last == null ? " configured" : " reconfigured") + " with "
                + (entries.isEmpty() ? "no keys" : "key(s) " + String.join(", ", entries.keySet()))
                + (merged.size() > entries.size() ? " over the profile's" : ""));
    }

    private void refuse(Path file, String line) {
        if (!line.equals(refused.put(file, line))) {
            log.accept(line);
        }
    }

    /** The file is gone: the profile's settings for the component again, or no configuration. */
    private void revert(Object service, Path file) {
        String pid = pid(file);
        Map<String, String> profile = profileEntries(pid);
        try {
            ConfigFileWriter.revert(service, pid, profile, PROFILE_MARK, profileFile);
            log.accept("Configuration " + file.getFileName() + ": removed; component " + pid
                    + (profile.isEmpty() ? " has no configuration now" : " has the profile's settings again"));
        } catch (IOException | RuntimeException e) {
            log.accept("Configuration " + file.getFileName() + ": removal not applied: " + e.getMessage());
        }
    }

    static Map<String, String> read(String text) throws IOException {
        Properties p = new Properties();
        try (Reader r = new StringReader(text)) {
            p.load(r);
        }
        Map<String, String> entries = new TreeMap<>();
        for (String key : p.stringPropertyNames()) {
            entries.put(key.strip(), p.getProperty(key).strip());
        }
        return entries;
    }

    /** The profile's component.PID.KEY entries, which a file's entries are laid over. */
    private Map<String, String> profileEntries(String pid) {
        Map<String, String> entries = new TreeMap<>();
        if (profileFile == null) {
            return entries;
        }
        try {
            Map<String, String> all = read(Files.readString(Path.of(profileFile), StandardCharsets.UTF_8));
            String prefix = "component." + pid + ".";
            all.forEach((k, v) -> {
                if (k.startsWith(prefix) && k.length() > prefix.length()) {
                    entries.put(k.substring(prefix.length()), v);
                }
            });
        } catch (IOException | IllegalArgumentException e) {
            // the profile's own reader says so at start
        }
        return entries;
    }
}
