package com.orka.vela.launcher;

import java.io.IOException;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.TreeMap;
import java.util.regex.Pattern;

/**
 * A run profile: the queue the container reads, the bundles to install and start and the
 * framework's storage. One file per profile, {@code <dataDir>/osgi-vela/profiles/<name>.properties}
 * (the name "default" for an empty one), in the {@link Properties} format:
 *
 * <pre>
 * description       = one line about the profile (optional)
 * queue.name        = VELA
 * bundles           = bundles/com.orka.vela.jar, bundles/com.orka.vela.samples.jar
 * bundles.deferred  = bundles/x.jar (optional: started after the start, off its path)
 * framework.storage = osgi-vela/storage/default
 * framework.KEY     = VALUE
 * </pre>
 *
 * Bundle paths are relative to {@code <programDir>/osgi-vela} unless absolute, separated by commas
 * or blanks, installed and started in their order. The storage is relative to the data directory
 * (default {@code osgi-vela/storage/<name>}) and is cleaned when the framework first starts. Every
 * other {@code framework.KEY} is passed to the framework as property KEY.
 */
public final class OSGiProfile {
    /** The profile used for an empty name. */
    public static final String DEFAULT_NAME = "default";

    static final String QUEUE_NAME = "queue.name";
    static final String BUNDLES = "bundles";
    static final String DEFERRED_BUNDLES = "bundles.deferred";
    static final String STORAGE = "framework.storage";
    static final String DESCRIPTION = "description";
    static final String FRAMEWORK_PREFIX = "framework.";

    /** Names are single words; nothing in them can leave the profiles directory. */
    private static final Pattern NAME = Pattern.compile("[A-Za-z0-9_][A-Za-z0-9._-]{0,63}");

    private final Path programDir;
    private final Path dataDir;
    private final String name;
    private final Path file;
    private final Map<String, String> settings;
    private final String queueName;
    private final List<Path> bundles;
    private final List<Path> deferredBundles;
    private final Path storage;
    private final Map<String, String> frameworkProperties;

    /**
     * Loads the profile {@code profileName} (empty or null: "default") from the data directory.
     *
     * @throws ProfileException when the name is not a plain word, the file cannot be read or it
     *     names no queue
     */
    public OSGiProfile(String programDir, String dataDir, String profileName) throws ProfileException {
        try {
            this.programDir = Path.of(programDir == null ? "" : programDir).toAbsolutePath();
            this.dataDir = Path.of(dataDir == null ? "" : dataDir).toAbsolutePath();
            this.name = checkName(profileName == null || profileName.isEmpty() ? DEFAULT_NAME : profileName);
            this.file = profilesDirectory(this.dataDir).resolve(name + ".properties");
            this.settings = read(file);
            this.queueName = settings.getOrDefault(QUEUE_NAME, "").strip();
            if (queueName.isEmpty()) {
                throw new ProfileException("Profile " + file + " names no queue (" + QUEUE_NAME + ")");
            }
            this.bundles = bundlePaths(settings.getOrDefault(BUNDLES, ""));
            this.deferredBundles = bundlePaths(settings.getOrDefault(DEFERRED_BUNDLES, ""));
            this.storage = this.dataDir.resolve(
                    settings.getOrDefault(STORAGE, "osgi-vela/storage/" + name).strip()).normalize();
            this.frameworkProperties = passThrough(settings);
        } catch (ProfileException e) {
            log(e.getMessage());
            throw e;
        } catch (RuntimeException e) {
            ProfileException refused = new ProfileException(
                    "Profile " + profileName + " in " + dataDir + " cannot be used: " + e, e);
            log(refused.getMessage());
            throw refused;
        }
    }

    /** Where the profiles of a data directory live. */
    public static Path profilesDirectory(Path dataDir) {
        return dataDir.resolve("osgi-vela").resolve("profiles");
    }

    /** The queue name; the container reads "MQ$" followed by it. */
    public String getMQName() {
        return queueName;
    }

    /** Writes the profile's name, file and settings to the host log, one line each. */
    public void showProfileDescription() {
        describe().forEach(OSGiProfile::log);
    }

    /** The lines that {@link #showProfileDescription} writes. */
    public List<String> describe() {
        List<String> lines = new ArrayList<>();
        lines.add("Profile " + name + " (" + file + ")");
        new TreeMap<>(settings).forEach((k, v) -> lines.add("  " + k + " = " + v));
        return lines;
    }

    public String getProfileName() {
        return name;
    }

    public Path getProfileFile() {
        return file;
    }

    public Path getProgramDir() {
        return programDir;
    }

    public Path getDataDir() {
        return dataDir;
    }

    /** The bundle files, in install order. */
    public List<Path> getBundles() {
        return bundles;
    }

    /**
     * The bundle files that are installed with the others but started only after the launch has
     * returned, by the framework's own thread: for bundles nothing at start-up needs.
     */
    public List<Path> getDeferredBundles() {
        return deferredBundles;
    }

    public Path getStorageDir() {
        return storage;
    }

    /** The profile's own framework properties (its "framework.KEY" settings but the storage). */
    public Map<String, String> getFrameworkProperties() {
        return frameworkProperties;
    }

    private static String checkName(String name) throws ProfileException {
        if (!NAME.matcher(name).matches() || name.contains("..")) {
            throw new ProfileException("Profile name '" + name + "' is not a plain word of letters, digits, '.', '_' or '-'");
        }
        return name;
    }

    private static Map<String, String> read(Path file) throws ProfileException {
        Properties properties = new Properties();
        try (Reader reader = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
            properties.load(reader);
        } catch (NoSuchFileException e) {
            throw new ProfileException("Profile file " + file + " does not exist", e);
        } catch (IOException | IllegalArgumentException e) {
            throw new ProfileException("Profile file " + file + " cannot be read: " + e, e);
        }
        Map<String, String> map = new LinkedHashMap<>();
        properties.stringPropertyNames().stream().sorted().forEach(k -> map.put(k, properties.getProperty(k)));
        return Collections.unmodifiableMap(map);
    }

    private List<Path> bundlePaths(String text) {
        Path base = programDir.resolve("osgi-vela");
        List<Path> paths = new ArrayList<>();
        for (String entry : text.split("[,\\s]+")) {
            if (!entry.isEmpty()) {
                paths.add(base.resolve(entry).normalize());
            }
        }
        return List.copyOf(paths);
    }

    private static Map<String, String> passThrough(Map<String, String> settings) {
        Map<String, String> map = new LinkedHashMap<>();
        settings.forEach((k, v) -> {
            if (k.startsWith(FRAMEWORK_PREFIX) && !k.equals(STORAGE) && k.length() > FRAMEWORK_PREFIX.length()) {
                map.put(k.substring(FRAMEWORK_PREFIX.length()), v.strip());
            }
        });
        return Collections.unmodifiableMap(map);
    }

    /**
     * Writes one line to the host log, or to the JVM's error output when the container has not
     * registered the log native (outside the container).
     */
    static void log(String line) {
        try {
            addInLogMessageText(line);
        } catch (UnsatisfiedLinkError e) {
            System.err.println("[vela] " + line);
        }
    }

    private static native void addInLogMessageText(String text);
}
