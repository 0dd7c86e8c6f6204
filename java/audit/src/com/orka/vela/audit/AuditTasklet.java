package com.orka.vela.audit;

import com.orka.vela.event.Event;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.event.ParseStatus;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.sql.SQLException;
import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;

/**
 * Records who opened, updated and deleted which note (hook events 501 and 500, events 47, 102 and
 * 164) and which mails were deposited (event 83) in an SQLite database in the data directory, and
 * answers questions about them on the console:
 *
 * <pre>
 * audit note PATH NOTEID   who opened and changed the note, and when (PATH may be relative to the data directory)
 * audit mail SENDER        the sender's last mails
 * audit stats              what the database holds
 * </pre>
 *
 * <p>Events are kept in memory and written in batches, one transaction each: when a batch is full,
 * on every periodic run (each second), before a question is answered and at the stop. So a question
 * always sees every event that arrived before it, and a container that ends keeps everything.
 *
 * <p>A Declarative Services component; its settings are the profile's {@code component.audit.KEY}
 * lines: "file" (relative to the data directory, default vela-audit.db), "batch" (default 256
 * records) and "keep.days" (records older than that are deleted once a day; default 90).
 */
@Component(name = "audit", service = Tasklet.class)
public final class AuditTasklet implements Tasklet {
    static final String DEFAULT_FILE = "vela-audit.db";
    /** Where the driver's copy of its native library goes, relative to the data directory. */
    static final String NATIVE_DIR = "osgi-vela/native";
    static final int DEFAULT_BATCH = 256;
    static final int DEFAULT_KEEP_DAYS = 90;
    /** Records kept while the database refuses writes; the oldest go first beyond this. */
    static final int MAX_PENDING = 100_000;
    static final int HISTORY_ROWS = 20;
    static final int MAIL_ROWS = 10;
    private static final DateTimeFormatter TIME =
            DateTimeFormatter.ofPattern("uuuu-MM-dd'T'HH:mm:ss.SSSSSS'Z'", Locale.ROOT).withZone(ZoneOffset.UTC);

    private TaskletContext context;
    private String fileSetting = DEFAULT_FILE;
    private final List<String> problems = new ArrayList<>();
    private AuditStore store;
    private int batch = DEFAULT_BATCH;
    private int keepDays = DEFAULT_KEEP_DAYS;
    private final ArrayDeque<AuditStore.NoteAccess> accesses = new ArrayDeque<>();
    private final ArrayDeque<AuditStore.Mail> mails = new ArrayDeque<>();
    private long batches;
    private long written;
    private long lost;
    private long unreadable;
    private String lastFailure;

    @Override
    public String name() {
        return "audit";
    }

    @Override
    public String description() {
        return "records note opens, updates and mail deposits in SQLite; audit note PATH NOTEID | mail SENDER | stats";
    }

    @Override
    public Subscription subscription() {
        return Subscription.events(47, 102, 164, 83).andHooks(HookEvent.NOTE_OPENED, HookEvent.NOTE_UPDATED);
    }

    @Override
    public int intervalSeconds() {
        return 1;
    }

    /** The component's settings; a tasklet made without them (as with {@code new}) takes the defaults. */
    @Activate
    void activate(Map<String, Object> properties) {
        problems.clear();
        fileSetting = text(properties, "file", DEFAULT_FILE);
        batch = (int) positive(properties, "batch", DEFAULT_BATCH, 100_000);
        keepDays = (int) positive(properties, "keep.days", DEFAULT_KEEP_DAYS, 100_000);
    }

    @Override
    public void start(TaskletContext context) throws Exception {
        this.context = context;
        problems.forEach(context::log);
        Path file = context.dataDirectory().resolve(fileSetting);
        Path parent = file.toAbsolutePath().getParent();
        if (parent != null) {
            Files.createDirectories(parent);
        }
        Path copies = context.dataDirectory().resolve(NATIVE_DIR);
        NativeCopies.prepare(copies);
        try {
            store = AuditStore.open(file);
        } finally {
            NativeCopies.clean(copies);
        }
        AuditStore.Counts c = store.counts();
        context.log("recording in " + file + " (" + c.accesses() + " note access(es), " + c.mails()
                + " mail(s) so far)");
    }

    @Override
    public void stop() throws SQLException {
        if (store == null) {
            return;
        }
        try {
            int waiting = accesses.size() + mails.size();
            if (!flush()) {
                lost += waiting;
                context.log(waiting + " record(s) could not be written before the stop and are lost");
            }
        } finally {
            store.close();
            store = null;
        }
    }

    @Override
    public void onHookEvent(HookEvent event) {
        if (!readable(event)) {
            return;
        }
        if (event.path() == null) {
            unreadable++;
            return;
        }
        String action = event.id() == HookEvent.NOTE_OPENED ? "open" : "update";
        add(new AuditStore.NoteAccess(micros(event), event.path(), event.noteId(), action, event.hookText(),
                event.flags() & 0xffffffffL, "dbhook " + event.id(), status(event)));
    }

    @Override
    public void onEvent(HostEvent event) {
        if (!readable(event)) {
            return;
        }
        String key = event.text(event.id() == 83 ? "from" : "path");
        if (key == null) {
            // a cut message may lack even its first field; the table has no row for it
            unreadable++;
            return;
        }
        if (event.id() == 83) {
            add(new AuditStore.Mail(micros(event), event.text("from"), event.list("sendTo"), event.list("copyTo"),
                    event.field("arg2").map(f -> f.asNumber()).orElse(null), status(event)));
            return;
        }
        String action = switch (event.id()) {
            case 47 -> "open";
            case 102 -> "update";
            default -> "delete";
        };
        add(new AuditStore.NoteAccess(micros(event), event.text("path"), event.number("noteId", -1), action, null,
                null, "event " + event.id(), status(event)));
    }

    /** The periodic run: whatever waits is written (a refusal is logged by the flush, once). */
    @Override
    public void run(String args) {
        flush();
    }

    @Override
    public void onDayElapsed() throws SQLException {
        flush();
        long cutoff = (System.currentTimeMillis() - keepDays * 86_400_000L) * 1000;
        long deleted = store.deleteBefore(cutoff);
        if (deleted > 0) {
            context.log(deleted + " record(s) older than " + keepDays + " day(s) deleted");
        }
    }

    @Override
    public String onCommand(String args) {
        String[] words = args.trim().split("\\s+", 2);
        String verb = words[0].toLowerCase(Locale.ROOT);
        String rest = words.length > 1 ? words[1].trim() : "";
        String unwritten = flush() ? "" : (accesses.size() + mails.size()) + " record(s) wait unwritten ("
                + lastFailure + ") and are not in this answer\n";
        try {
            return unwritten + switch (verb) {
                case "note" -> note(rest);
                case "mail" -> rest.isEmpty() ? usage() : mail(rest);
                case "stats" -> rest.isEmpty() ? stats() : usage();
                default -> usage();
            };
        } catch (SQLException e) {
            return unwritten + "the database " + store.file() + " could not answer: " + e.getMessage();
        }
    }

    private static String usage() {
        return "usage: audit note PATH NOTEID | audit mail SENDER | audit stats";
    }

    private String note(String rest) throws SQLException {
        int cut = rest.lastIndexOf(' ');
        if (cut <= 0) {
            return usage();
        }
        String path = rest.substring(0, cut).trim();
        String idText = rest.substring(cut + 1);
        long noteId;
        try {
            noteId = idText.startsWith("0x") || idText.startsWith("0X")
                    ? Long.parseLong(idText.substring(2), 16) : Long.parseLong(idText);
        } catch (NumberFormatException e) {
            return "audit: note id " + idText + " is not a number; " + usage();
        }
        List<AuditStore.UserRow> users = store.users(path, noteId);
        String full = relativeToData(path);
        if (users.isEmpty() && full != null) {
            List<AuditStore.UserRow> relative = store.users(full, noteId);
            if (!relative.isEmpty()) {
                path = full;
                users = relative;
            }
        }
        if (users.isEmpty()) {
            return "note " + path + " " + noteId + ": nothing recorded";
        }
        StringBuilder out = new StringBuilder("note ").append(path).append(' ').append(noteId).append(':');
        for (AuditStore.UserRow u : users) {
            out.append("\n  ").append(u.who().isEmpty() ? "(user not reported)" : u.who()).append(' ')
                    .append(u.action()).append(' ').append(u.count()).append(" time(s), last ")
                    .append(time(u.lastMicros()));
        }
        List<AuditStore.AccessRow> rows = store.history(path, noteId, HISTORY_ROWS);
        out.append("\n  latest ").append(rows.size()).append(':');
        for (AuditStore.AccessRow r : rows) {
            out.append("\n  ").append(time(r.atMicros())).append(' ').append(r.action()).append(' ')
                    .append(r.who() == null ? "-" : r.who()).append(" (").append(r.source()).append(')');
        }
        return out.toString();
    }

    /** The host names databases relative to its data directory ("sales.nsf", "mail/jdoe.nsf"); null for an absolute path. */
    private String relativeToData(String path) {
        try {
            return Path.of(path).isAbsolute() ? null : context.dataDirectory().resolve(path).toString();
        } catch (InvalidPathException e) {
            return null;
        }
    }

    private String mail(String sender) throws SQLException {
        List<AuditStore.MailRow> rows = store.mails(sender, MAIL_ROWS);
        if (rows.isEmpty()) {
            return "mail from " + sender + ": nothing recorded";
        }
        StringBuilder out = new StringBuilder("mail from ").append(sender).append(", latest ").append(rows.size())
                .append(':');
        for (AuditStore.MailRow r : rows) {
            out.append("\n  ").append(time(r.atMicros())).append(" to ").append(list(r.sendTo()));
            if (!r.copyTo().isEmpty()) {
                out.append(" cc ").append(list(r.copyTo()));
            }
            out.append(" (").append(r.recipients()).append(" recipient(s))");
        }
        return out.toString();
    }

    private String stats() throws SQLException {
        AuditStore.Counts c = store.counts();
        StringBuilder out = new StringBuilder("database ").append(store.file()).append(": ")
                .append(c.accesses()).append(" note access(es) of ").append(c.notes()).append(" note(s) by ")
                .append(c.users()).append(" user(s); ").append(c.mails()).append(" mail(s) from ")
                .append(c.senders()).append(" sender(s)");
        if (c.accesses() + c.mails() > 0) {
            out.append("; from ").append(time(c.firstMicros())).append(" to ").append(time(c.lastMicros()));
        }
        out.append("\nthis run: ").append(written).append(" record(s) in ").append(batches)
                .append(" transaction(s), ").append(unreadable).append(" unreadable event(s) passed over, ")
                .append(lost).append(" lost");
        if (lastFailure != null) {
            out.append("; last write failure: ").append(lastFailure);
        }
        return out.toString();
    }

    private void add(AuditStore.NoteAccess access) {
        accesses.add(access);
        afterAdd();
    }

    private void add(AuditStore.Mail mail) {
        mails.add(mail);
        afterAdd();
    }

    private void afterAdd() {
        if (accesses.size() + mails.size() >= batch) {
            flush();
        }
    }

    /**
     * Writes what waits in one transaction; false when the database refused it. The records then
     * stay waiting for the next try (at most {@link #MAX_PENDING}; the oldest beyond go, counted),
     * and each new reason is logged once.
     */
    private boolean flush() {
        int n = accesses.size() + mails.size();
        if (n == 0 || store == null) {
            return true;
        }
        try {
            store.write(accesses, mails);
        } catch (SQLException e) {
            String reason = String.valueOf(e.getMessage());
            if (!Objects.equals(reason, lastFailure)) {
                context.log("could not write " + n + " record(s) to " + store.file() + ": " + reason);
            }
            lastFailure = reason;
            while (accesses.size() + mails.size() > MAX_PENDING) {
                if (accesses.isEmpty()) {
                    mails.removeFirst();
                } else {
                    accesses.removeFirst();
                }
                lost++;
            }
            return false;
        }
        lastFailure = null;
        accesses.clear();
        mails.clear();
        batches++;
        written += n;
        return true;
    }

    private boolean readable(Event event) {
        ParseStatus s = event.status();
        if (s == ParseStatus.MALFORMED || s == ParseStatus.UNKNOWN_EVENT) {
            unreadable++;
            return false;
        }
        return true;
    }

    private static String status(Event event) {
        return event.status().label();
    }

    private static long micros(Event event) {
        Instant at = event.received();
        return at.getEpochSecond() * 1_000_000L + at.getNano() / 1000;
    }

    private static String time(long micros) {
        return TIME.format(Instant.ofEpochSecond(Math.floorDiv(micros, 1_000_000L),
                Math.floorMod(micros, 1_000_000L) * 1000));
    }

    private static String list(String joined) {
        return joined.isEmpty() ? "(none)" : joined.replace("\n", ", ");
    }

    private static String text(Map<String, Object> properties, String key, String fallback) {
        Object value = properties == null ? null : properties.get(key);
        return value == null || String.valueOf(value).isBlank() ? fallback : String.valueOf(value).trim();
    }

    private long positive(Map<String, Object> properties, String key, long fallback, long max) {
        String text = text(properties, key, null);
        if (text == null) {
            return fallback;
        }
        try {
            long v = Long.parseLong(text);
            if (v > 0) {
                return Math.min(v, max);
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        problems.add(key + " = " + text + " is not a positive number; using " + fallback);
        return fallback;
    }
}
