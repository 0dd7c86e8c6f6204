package com.orka.vela.samples;

import com.orka.vela.event.Event;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.KeepsNoEvents;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.io.IOException;
import java.nio.file.Path;
import java.time.Instant;
import java.util.List;
import java.util.Map;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.Deactivate;

/**
 * Writes every event and hook event it receives as one JSON line to the journal file, by default
 * {@code <dataDir>/vela-journal.jsonl}. Lines reach the file as soon as no more work waits for the
 * journal (so at once for a lone event, and in one write for a burst), and whenever 1 MiB waits.
 * The file is rotated at a size limit, keeping a few old files.
 *
 * <p>A Declarative Services component. Its settings come from the profile's lines
 * {@code component.journal.KEY}: "file" (relative to the data directory), "rotate.bytes" (default
 * 64 MiB) and "keep" (old files kept, default 3).
 *
 * <p>The journal sees every event, so writing a line makes no garbage: every line is built straight
 * into the one buffer it waits in for its write, and times are formatted by hand.
 */
@Component(name = "journal", service = Tasklet.class)
public final class JournalTasklet implements Tasklet, KeepsNoEvents {
    static final String DEFAULT_FILE = "vela-journal.jsonl";
    static final long DEFAULT_ROTATE_BYTES = 64L << 20;
    static final int DEFAULT_KEEP = 3;
    static final int MAX_KEEP = 99;

    private volatile Path file;
    private String fileSetting = DEFAULT_FILE;
    private long limit = DEFAULT_ROTATE_BYTES;
    private int keep = DEFAULT_KEEP;
    private List<String> problems = List.of();
    private JournalFile journal;
    private TaskletContext context;
    private final IsoTime times = new IsoTime();
    private final JsonNames names = new JsonNames();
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

    /** The component's settings; a tasklet made without them (as with {@code new}) takes the defaults. */
    @Activate
    void activate(Map<String, Object> properties) {
        Config config = new Config(properties);
        fileSetting = config.text("file", DEFAULT_FILE);
        limit = config.positive("rotate.bytes", DEFAULT_ROTATE_BYTES, Long.MAX_VALUE);
        keep = (int) config.positive("keep", DEFAULT_KEEP, MAX_KEEP);
        problems = config.problems();
    }

    /**
     * The component's end. The runtime withdraws the service first, and the task manager stops the
     * tasklet on its own thread before that returns, so the file is closed by {@link #stop} and
     * nothing is left to do here; a tasklet whose stop could not finish in time is still running
     * its work, and closing its file from this thread would race it.
     */
    @Deactivate
    void deactivate() {
    }

    @Override
    public void start(TaskletContext context) throws IOException {
        this.context = context;
        problems.forEach(context::log);
        file = context.dataDirectory().resolve(fileSetting);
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

    // Lines of a burst wait for its end, whatever its last work was (an event, a command, a run).
    @Override
    public void onIdle() throws IOException {
        if (journal != null) {
            journal.flush();
        }
    }

    @Override
    public String onCommand(String args) throws IOException {
        journal.flush();
        return lines + " line(s) written to " + file + (journal != null && journal.rotations() > 0
                ? ", rotated " + journal.rotations() + " time(s)" : "");
    }

    private void write(Event event) throws IOException {
        Instant now = Instant.now();
        Json.line(journal.line(), times, names, event, now.getEpochSecond(), now.getNano());
        journal.endLine();
        lines++;
        // The line is in the file; a rotation that could not be made is reported as this event's
        // failure, and tried again once the file has grown by another limit.
        IOException rotationFailed = journal.takeRotationFailure();
        if (rotationFailed != null) {
            throw rotationFailed;
        }
    }
}
