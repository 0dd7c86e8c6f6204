package com.orka.vela.samples;

import java.io.FileOutputStream;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * The journal's file: appends whole lines, which wait in a buffer of {@value #PENDING} bytes until
 * {@link #flush} (or until the buffer is full) and then reach the file in one write, and rotates
 * when the next line would take the file past its limit: FILE becomes FILE.1, FILE.1 becomes
 * FILE.2 and so on, and the oldest beyond {@code keep} is deleted. A file left with a cut last
 * line is continued on a new line. The buffers are kept between
 * lines so that writing a line makes no garbage.
 */
final class JournalFile implements AutoCloseable {
    private final Path file;
    private final long limit;
    private final int keep;
    /** Large enough that a dense stream reaches the file in few writes, small beside the heap. */
    static final int PENDING = 1 << 20;
    private final byte[] pending = new byte[PENDING];
    private int pendingLength;
    private FileOutputStream out;
    private long size;
    private int rotations;
    // After a rotation failed, the next try waits until the file has grown by another limit, so a
    // lasting obstacle costs one failure per limit, not one per line.
    private long rotationRetryAt;
    private IOException rotationFailure;

    /** {@code limit} bytes per file (a line longer than that gets a file of its own); {@code keep} old files. */
    JournalFile(Path file, long limit, int keep) throws IOException {
        this.file = file;
        this.limit = limit;
        this.keep = keep;
        Path parent = file.toAbsolutePath().getParent();
        if (parent != null) {
            Files.createDirectories(parent);
        }
        open();
    }

    Path path() {
        return file;
    }

    int rotations() {
        return rotations;
    }

    /**
     * Appends the first {@code length} bytes of {@code line} (UTF-8, without a newline) and a
     * newline; they reach the file at the next {@link #flush} at the latest.
     */
    void writeLine(byte[] line, int n) throws IOException {
        int length = n + 1;
        long written = size + pendingLength;
        if (written > 0 && written + length > limit && written >= rotationRetryAt) {
            flush();
            IOException failed = rotate();
            if (failed != null) {
                rotationFailure = failed;
                rotationRetryAt = written + limit;
            }
        }
        if (pendingLength + length > pending.length) {
            flush();
        }
        if (length > pending.length) {
            out.write(line, 0, n);
            out.write('\n');
            size += length;
        } else {
            System.arraycopy(line, 0, pending, pendingLength, n);
            pending[pendingLength + n] = '\n';
            pendingLength += length;
        }
    }

    /** The last rotation's failure since the last call, or null: the lines were kept in FILE. */
    IOException takeRotationFailure() {
        IOException failed = rotationFailure;
        rotationFailure = null;
        return failed;
    }

    /** Bytes appended that have not reached the file yet. */
    int pendingBytes() {
        return pendingLength;
    }

    /** Writes what waits to the file; what a failed write could not take is not tried again. */
    void flush() throws IOException {
        if (pendingLength == 0) {
            return;
        }
        int n = pendingLength;
        pendingLength = 0;
        out.write(pending, 0, n);
        size += n;
    }

    /**
     * Moves the files one place on and starts a new FILE. Whatever a delete or move refused, the
     * journal goes on writing to FILE (the current one, when it could not be moved away): a failed
     * rotation costs the rotation, never the lines after it. Answers the failure, or null.
     */
    private IOException rotate() throws IOException {
        out.close();
        out = null;
        IOException failed = null;
        try {
            if (keep <= 0) {
                Files.deleteIfExists(file);
            } else {
                Files.deleteIfExists(numbered(keep));
                for (int i = keep - 1; i >= 1; i--) {
                    if (Files.exists(numbered(i))) {
                        Files.move(numbered(i), numbered(i + 1), StandardCopyOption.REPLACE_EXISTING);
                    }
                }
                Files.move(file, numbered(1), StandardCopyOption.REPLACE_EXISTING);
            }
            rotations++;
        } catch (IOException e) {
            failed = e;
        }
        open();
        return failed;
    }

    private Path numbered(int i) {
        return file.resolveSibling(file.getFileName() + "." + i);
    }

    /**
     * Opens FILE to append. A file that does not end with a line end was cut in the middle of a
     * write (the process was killed, the disk filled): the next line starts on a line of its own,
     * so only the cut line is lost, not the first one after it.
     */
    private void open() throws IOException {
        out = new FileOutputStream(file.toFile(), true);
        size = Files.size(file);
        if (size > 0 && !endsWithLineEnd()) {
            out.write('\n');
            size++;
        }
    }

    private boolean endsWithLineEnd() throws IOException {
        try (RandomAccessFile read = new RandomAccessFile(file.toFile(), "r")) {
            read.seek(size - 1);
            return read.read() == '\n';
        }
    }

    @Override
    public void close() throws IOException {
        if (out != null) {
            try {
                flush();
            } finally {
                out.close();
                out = null;
            }
        }
    }
}
