package com.orka.vela.samples;

import com.orka.vela.event.Event;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.io.BufferedWriter;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Instant;

/**
 * Writes every event and hook event it receives as one JSON line to the journal file, by default
 * {@code <dataDir>/vela-journal.jsonl} (framework property "vela.journal.file", relative to the data
 * directory, to change it). Each line is flushed before the next event is taken.
 */
public final class JournalTasklet implements Tasklet {
    static final String DEFAULT_FILE = "vela-journal.jsonl";

    private volatile Path file;
    private BufferedWriter writer;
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
        Path parent = file.toAbsolutePath().getParent();
        if (parent != null) {
            Files.createDirectories(parent);
        }
        writer = Files.newBufferedWriter(file, StandardCharsets.UTF_8, StandardOpenOption.CREATE,
                StandardOpenOption.APPEND);
        context.log("writing to " + file);
    }

    @Override
    public void stop() throws IOException {
        if (writer != null) {
            writer.close();
            writer = null;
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
        return lines + " line(s) written to " + file;
    }

    private void write(Event event) throws IOException {
        writer.write(Json.line(event, Instant.now()));
        writer.newLine();
        writer.flush();
        lines++;
    }
}
