package com.orka.vela.samples;

import com.orka.vela.event.Event;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.io.IOException;
import java.nio.file.Path;
import java.time.Instant;

/**
 * Writes every event and hook event it receives as one JSON line to the journal file, by default
 * {@code <dataDir>/vela-journal.jsonl}. Each line reaches the file before the next event is taken.
 * The file is rotated at a size limit, keeping a few old files.
 *
 * <p>Framework properties (a profile's {@code framework.*} lines): "vela.journal.file" (relative to
 * the data directory), "vela.journal.rotate.bytes" (default 64 MiB) and "vela.journal.keep" (old
 * files kept, default 3).
 *
 * <p>The journal sees every event, so writing a line makes no garbage: one builder, one encoder and
 * one byte buffer serve every line, and times are formatted by hand.
 */
public final class JournalTasklet implements Tasklet {
    static final String DEFAULT_FILE = "vela-journal.jsonl";
    static final long DEFAULT_ROTATE_BYTES = 64L << 20;
    static final int DEFAULT_KEEP = 3;
    static final int MAX_KEEP = 99;
    /** A builder grown past this by one huge event is let go rather than kept for every later line. */
    private static final int KEPT_CAPACITY = 256 << 10;

    private volatile Path file;
    private JournalFile journal;
    private StringBuilder line = new StringBuilder(1024);
    private long lines;

    @Override
    public String name() {
        return "journal";
    }

    @Override
    public String description() {
        return "writes every event as one JSON line to " + (file == null ? DEFAULT_FILE : file);
    }

    @Override
    public Subscription subscription() {
        return Subscription.allEvents().andAllHooks();
    }

    @Override
    public void start(TaskletContext context) throws IOException {
        String configured = context.property("vela.journal.file");
        file = context.dataDirectory().resolve(configured == null || configured.isBlank() ? DEFAULT_FILE : configured);
        long limit = Config.positiveLong(context, "vela.journal.rotate.bytes", DEFAULT_ROTATE_BYTES);
        int keep = (int) Math.min(MAX_KEEP, Config.positiveLong(context, "vela.journal.keep", DEFAULT_KEEP));
        journal = new JournalFile(file, limit, keep);
        context.log("writing to " + file + " (rotated at " + limit + " bytes, " + keep + " old file(s) kept)");
    }

    @Override
    public void stop() throws IOException {
        if (journal != null) {
            journal.close();
            journal = null;
        }
    }

    @Override
    public void onEvent(HostEvent event) throws IOException {
        write(event);
    }

    @Override
    public void onHookEvent(HookEvent event) throws IOException {
        write(event);
    }

    @Override
    public String onCommand(String args) {
        return lines + " line(s) written to " + file + (journal != null && journal.rotations() > 0
                ? ", rotated " + journal.rotations() + " time(s)" : "");
    }

    private void write(Event event) throws IOException {
        Instant now = Instant.now();
        line.setLength(0);
        Json.line(line, event, now.getEpochSecond(), now.getNano());
        journal.writeLine(line);
        lines++;
        if (line.capacity() > KEPT_CAPACITY) {
            line = new StringBuilder(1024);
        }
    }
}
