package com.orka.vela.task;

import java.io.IOException;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.time.Instant;

/**
 * Each tasklet's failures with their stack traces and the text of the work they failed on, in
 * {@code <data dir>/osgi-vela/failures/NAME.log}: the host log keeps one line per failure, which
 * says what failed but not where. A file is rotated to NAME.log.1 once it would pass
 * {@value #LIMIT_BYTES} bytes, and an entry is cut at {@value #ENTRY_CHARS} characters, so a
 * tasklet that fails on every event costs at most two files' worth of disk.
 */
final class FailureLog {
    static final long LIMIT_BYTES = 1 << 20;
    static final int ENTRY_CHARS = 64 * 1024;
    static final int TEXT_CHARS = 4096;

    private final Path folder;

    FailureLog(Path dataDir) {
        this.folder = dataDir.resolve("osgi-vela").resolve("failures");
    }

    /**
     * The file of one tasklet or component. A component's name comes from its bundle, so anything
     * but letters, digits, ".", "_" and "-" becomes "_", and it cannot start with a dot.
     */
    Path fileOf(String name) {
        return folder.resolve(fileName(name) + ".log");
    }

    static String fileName(String name) {
        String plain = name.replaceAll("[^A-Za-z0-9._-]", "_");
        if (plain.length() > 100) {
            plain = plain.substring(0, 100);
        }
        return plain.isEmpty() || plain.startsWith(".") ? "_" + plain : plain;
    }

    /**
     * Appends one entry; returns the file, or null when it could not be written (the host-log
     * line is then all there is). Never throws.
     */
    Path write(String name, String what, String text, Throwable failure) {
        StringWriter trace = new StringWriter();
        if (failure != null) {
            failure.printStackTrace(new PrintWriter(trace));
        }
        return write(name, what, text, trace.toString());
    }

    /** As {@link #write(String, String, String, Throwable)}, for a trace another part made into text. */
    synchronized Path write(String name, String what, String text, String trace) {
        try {
            String entry = entry(what, text, trace);
            byte[] bytes = entry.getBytes(StandardCharsets.UTF_8);
            Path file = fileOf(name);
            Files.createDirectories(folder);
            if (Files.exists(file) && Files.size(file) + bytes.length > LIMIT_BYTES) {
                Files.move(file, folder.resolve(fileName(name) + ".log.1"), StandardCopyOption.REPLACE_EXISTING);
            }
            Files.write(file, bytes, StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            return file;
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /** One entry; a stack overflow's trace is long, and the entry is cut. */
    static String entry(String what, String text, String trace) {
        StringBuilder b = new StringBuilder(256 + trace.length());
        b.append("== ").append(Instant.now()).append(" failed in ").append(what).append('\n');
        if (text != null) {
            String shown = text.length() > TEXT_CHARS ? text.substring(0, TEXT_CHARS) + "... (cut)" : text;
            b.append("text: ").append(LogText.escaped(shown)).append('\n');
        }
        b.append(trace);
        if (!trace.endsWith("\n")) {
            b.append('\n');
        }
        if (b.length() > ENTRY_CHARS) {
            b.setLength(ENTRY_CHARS);
            b.append("\n... (entry cut at ").append(ENTRY_CHARS).append(" characters)\n");
        }
        return b.toString();
    }
}
