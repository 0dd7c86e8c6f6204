package com.orka.vela.launcher;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.function.Predicate;
import java.util.stream.Stream;

/** The build's directories as the test run passes them, and a data directory made from the template. */
public final class Fixtures {
    private Fixtures() {
    }

    public static Path required(String property) {
        String value = System.getProperty(property);
        if (value == null) {
            throw new IllegalStateException("system property " + property + " is not set");
        }
        return Path.of(value);
    }

    public static Path programDir() {
        return required("vela.test.programDir");
    }

    public static Path testBundle(String name) {
        return required("vela.test.bundles").resolve(name);
    }

    /** Copies the data-directory template into {@code to}. */
    public static void dataDirectory(Path to) throws IOException {
        Path from = required("vela.test.dataTemplate");
        try (Stream<Path> files = Files.walk(from)) {
            for (Path f : files.toList()) {
                Path target = to.resolve(from.relativize(f).toString());
                if (Files.isDirectory(f)) {
                    Files.createDirectories(target);
                } else {
                    Files.copy(f, target);
                }
            }
        }
    }

    /** The default profile's settings with more bundles and lines, as profile {@code name}. */
    public static void profileLike(Path data, String name, List<Path> moreBundles, String moreLines) throws IOException {
        Path profiles = OSGiProfile.profilesDirectory(data);
        String text = Files.readString(profiles.resolve("default.properties"))
                .replace("framework.storage = osgi-vela/storage/default", "framework.storage = osgi-vela/storage/" + name);
        StringBuilder extra = new StringBuilder();
        for (Path b : moreBundles) {
            extra.append(", ").append(b.toAbsolutePath());
        }
        text = text.replace("bundles/com.orka.vela.samples.jar\n", "bundles/com.orka.vela.samples.jar" + extra + "\n");
        Files.writeString(profiles.resolve(name + ".properties"), text + moreLines);
    }

    /** The file's lines once they satisfy {@code done}, waiting up to {@code limit}. */
    public static List<String> awaitLines(Path file, Predicate<List<String>> done, Duration limit)
            throws IOException, InterruptedException {
        long end = System.nanoTime() + limit.toNanos();
        while (true) {
            List<String> lines = Files.exists(file) ? Files.readAllLines(file) : List.of();
            if (done.test(lines) || System.nanoTime() > end) {
                return lines;
            }
            Thread.sleep(20);
        }
    }
}
