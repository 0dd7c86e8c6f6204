package com.orka.vela.samples;

import java.io.FileOutputStream;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * The journal's file: appends whole lines, which are built straight into the buffer they wait in
 * ({@link #line}, {@link #endLine}) until {@link #flush} (or until {@value #PENDING} bytes wait) and
 * then reach the file in one write, and rotates when the next line would take the file past its
 * limit: FILE becomes FILE.1, FILE.1 becomes FILE.2 and so on, and the oldest beyond {@code keep}
 * is deleted. A file left with a cut last line is continued on a new line. The buffer is kept
 * between lines so that writing a line makes no garbage and copies it nowhere before the write.
 */
final class JournalFile implements AutoCloseable {
    private final Path file;
    private final long limit;
    private final int keep;
    /** Large enough that a dense stream reaches the file in few writes, small beside the heap. */
    static final int PENDING = 1 << 20;
    /** The lines waiting, and the one being built after them; a huge line grows it for a while. */
    private final Utf8Line pending = new Utf8Line(PENDING + (64 << 10), 2 * PENDING);
    /** Where the line being built begins: what lies before it are whole lines. */
    private int lineStart;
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
     * The buffer to build the next line into (UTF-8, without a newline), after the lines waiting;
     * {@link #endLine} ends it. What an earlier line left unended is dropped.
     */
    Utf8Line line() {
        pending.truncate(lineStart);
        return pending;
    }

    /** Ends the line built since {@link #line} with a newline; it reaches the file at the next {@link #flush} at the latest. */
    void endLine() throws IOException {
        pending.ascii('\n');
        int start = lineStart;
        int length = pending.length() - start;
        long written = size + start;
        if (written > 0 && written + length > limit && written >= rotationRetryAt) {
            // the lines before this one belong to the file being rotated away
            try {
                write(start);
            } finally {
                // not tried again after a failed write, as with flush
                pending.keepFrom(start);
                lineStart = 0;
            }
            IOException failed = rotate();
            if (failed != null) {
                rotationFailure = failed;
                rotationRetryAt = written + limit;
            }
        }
        lineStart = pending.length();
        if (lineStart >= PENDING) {
            flush();
        }
    }

    /** The last rotation's failure since the last call, or null: the lines were kept in FILE. */
    IOException takeRotationFailure() {
        IOException failed = rotationFailure;
        rotationFailure = null;
        return failed;
    }

    /** Bytes of whole lines that have not reached the file yet. */
    int pendingBytes() {
        return lineStart;
    }

    /** Writes what waits to the file; what a failed write could not take is not tried again. */
    void flush() throws IOException {
        int n = lineStart;
        if (n == 0) {
            return;
        }
        byte[] lines = pending.bytes();
        pending.clear();
        lineStart = 0;
        out.write(lines, 0, n);
        size += n;
    }

    /** Writes the first {@code n} bytes waiting, which are whole lines; the caller moves on past them. */
    private void write(int n) throws IOException {
        if (n > 0) {
            out.write(pending.bytes(), 0, n);
            size += n;
        }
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
