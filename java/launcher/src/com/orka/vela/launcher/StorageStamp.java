package com.orka.vela.launcher;

import java.io.IOException;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.CodeSource;
import java.util.Map;
import java.util.TreeMap;

/**
 * What the framework storage was made from: the framework jar, the profile's bundle files (path,
 * size, time) in order, its deferred ones, the framework properties and the Java version. A storage whose stamp
 * matches is kept at the next start; any difference, or no stamp, cleans it. The stamp is written
 * only after a start that cleaned, so a start that fails half-way cleans again next time.
 */
final class StorageStamp {
    static final String FILE = "vela-storage.stamp";

    private final Path file;
    private final String text;

    private StorageStamp(Path file, String text) {
        this.file = file;
        this.text = text;
    }

    static StorageStamp of(OSGiProfile profile, Class<?> frameworkClass) {
        StringBuilder b = new StringBuilder();
        b.append("java ").append(System.getProperty("java.vm.version")).append('\n');
        b.append("framework ").append(describe(frameworkJar(frameworkClass))).append('\n');
        for (Path bundle : profile.getBundles()) {
            b.append("bundle ").append(describe(bundle)).append('\n');
        }
        for (Path bundle : profile.getDeferredBundles()) {
            b.append("deferred ").append(describe(bundle)).append('\n');
        }
        Map<String, String> properties = new TreeMap<>(OSGILauncher.configuration(profile, false));
        // the description is shown, not used by the framework: editing it keeps the storage
        properties.remove("vela.profile.description");
        properties.forEach((k, v) -> b.append("property ").append(k).append('=').append(v).append('\n'));
        return new StorageStamp(profile.getStorageDir().resolve(FILE), b.toString());
    }

    /**
     * Empties the storage for a clean start. The framework's own clean happens only at its first
     * start in a process; this one happens whenever the stamp says so. A storage that holds the
     * data or program directory is left to the framework, so a mistyped setting deletes nothing
     * else.
     */
    static void clean(OSGiProfile profile) {
        Path storage = profile.getStorageDir();
        if (profile.getDataDir().startsWith(storage) || profile.getProgramDir().startsWith(storage)
                || !Files.isDirectory(storage)) {
            return;
        }
        try (java.util.stream.Stream<Path> walk = Files.walk(storage)) {
            for (Path p : walk.sorted(java.util.Comparator.reverseOrder()).toList()) {
                Files.deleteIfExists(p);
            }
        } catch (IOException | RuntimeException e) {
            OSGiProfile.log("Framework storage " + storage + " not fully cleaned: " + e.getMessage());
        }
    }

    boolean matchesStorage() {
        try {
            return Files.readString(file, StandardCharsets.UTF_8).equals(text);
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    void write() {
        try {
            Files.createDirectories(file.getParent());
            Path tmp = file.resolveSibling(FILE + ".tmp");
            Files.writeString(tmp, text, StandardCharsets.UTF_8);
            Files.move(tmp, file, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                    java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException | RuntimeException e) {
            // without a stamp the next start cleans the storage: slower, never wrong
            OSGiProfile.log("Framework storage stamp " + file + " not written: " + e.getMessage());
        }
    }

    private static Path frameworkJar(Class<?> frameworkClass) {
        try {
            CodeSource source = frameworkClass.getProtectionDomain().getCodeSource();
            URL location = source == null ? null : source.getLocation();
            return location == null ? null : Path.of(location.toURI());
        } catch (URISyntaxException | RuntimeException e) {
            return null;
        }
    }

    private static String describe(Path path) {
        if (path == null) {
            return "(unknown)";
        }
        try {
            BasicFileAttributes a = Files.readAttributes(path, BasicFileAttributes.class);
            return path + " " + a.size() + " " + a.lastModifiedTime().toMillis();
        } catch (IOException e) {
            return path + " (missing)";
        }
    }
}
