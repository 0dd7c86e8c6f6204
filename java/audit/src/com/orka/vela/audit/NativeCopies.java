package com.orka.vela.audit;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Where the SQLite driver puts the copy of its native library that it loads (one per class loader):
 * a directory of the audit's own instead of the system's temporary one, emptied before and after
 * the load. The driver leaves every copy behind, one per start; a loaded library needs no file
 * on Linux, so none is kept.
 */
final class NativeCopies {
    /** The driver's own setting for that directory. */
    static final String PROPERTY = "org.sqlite.tmpdir";

    private NativeCopies() {
    }

    /** Points the driver at {@code dir} and removes copies that earlier starts left there. */
    static void prepare(Path dir) throws IOException {
        Files.createDirectories(dir);
        System.setProperty(PROPERTY, dir.toAbsolutePath().toString());
        clean(dir);
    }

    /** Removes the driver's copies in {@code dir}; one that cannot be removed stays for the next start. */
    static void clean(Path dir) {
        try (DirectoryStream<Path> files = Files.newDirectoryStream(dir, "sqlite-*")) {
            for (Path f : files) {
                try {
                    Files.deleteIfExists(f);
                } catch (IOException e) {
                    // in use where the system keeps loaded files locked; the next start tries again
                }
            }
        } catch (IOException e) {
            // nothing to clean
        }
    }
}
