package com.orka.vela.platform;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Map;
import java.util.TreeMap;

/** The deploy folder's files of one kind, as its watchers look at them. */
public final class FolderFiles {
    private FolderFiles() {
    }

    /**
     * The regular files in folder whose names match glob, hidden ones (a leading dot) left out,
     * by absolute path in name order, with their attributes as read now. A folder that is
     * missing, or removed meanwhile, gives what was found: its watcher makes it again.
     */
    public static Map<Path, BasicFileAttributes> regular(Path folder, String glob) {
        Map<Path, BasicFileAttributes> files = new TreeMap<>();
        try (DirectoryStream<Path> dir = Files.newDirectoryStream(folder, "[!.]" + glob)) {
            for (Path p : dir) {
                BasicFileAttributes a = Files.readAttributes(p, BasicFileAttributes.class);
                if (a.isRegularFile()) {
                    files.put(p.toAbsolutePath().normalize(), a);
                }
            }
        } catch (IOException e) {
            // nothing more to list
        }
        return files;
    }
}
