package com.orka.vela.audit;

import com.orka.vela.event.Event;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.event.ParseStatus;
import com.orka.vela.tasklet.HostLogText;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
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
 * 164) and which mails were deposited (event 83), in an SQLite file in the data directory or in a
 * domain's PostgreSQL database that every server of the domain writes into, and answers questions
 * about them on the console:
 *
 * <pre>
 * audit note PATH NOTEID   who opened and changed the note on each server, and when
 * audit mail SENDER        the sender's last mails
 * audit stats              what the database holds
 * </pre>
 *
 * <p>Events are kept in memory and written in batches, one transaction each: when a batch is full,
 * on every periodic run (each second), before a question is answered and at the stop. So a question
 * always sees every event that arrived before it, and a container that ends keeps everything.
 * While the domain database is away, the batches go to the SQLite file instead, which then serves
 * as the spool ({@link DomainLink}).
 *
 * <p>A Declarative Services component; its settings are the profile's {@code component.audit.KEY}
 * lines (java/README.md, "The audit tasklet").
 */
@Component(name = "audit", service = Tasklet.class)
public final class AuditTasklet implements Tasklet {
    static final String DEFAULT_FILE = "vela-audit.db";
    /** Where the driver's copy of its native library goes, relative to the data directory. */
    static final String NATIVE_DIR = "osgi-vela/native";
    static final int DEFAULT_BATCH = 256;
    static final int DEFAULT_KEEP_DAYS = 90;
    static final long DEFAULT_MAX_BYTES = 256L << 20;
    /** Below this the schema and one batch would not fit. */
    static final long MIN_MAX_BYTES = 256L << 10;
    /** Records kept while the database refuses writes; the oldest go first beyond this. */
    static final int MAX_PENDING = 100_000;
    static final int HISTORY_ROWS = 20;
    static final int MAIL_ROWS = 10;
    static final String SQLITE_URL = "sqlite:";
    private static final DateTimeFormatter TIME =
            DateTimeFormatter.ofPattern("uuuu-MM-dd'T'HH:mm:ss.SSSSSS'Z'", Locale.ROOT).withZone(ZoneOffset.UTC);

    private TaskletContext context;
    private final List<String> problems = new ArrayList<>();
    private String fileSetting = DEFAULT_FILE;
    private String urlSetting;
    private String userSetting;
    private String passwordFileSetting;
    private String serverSetting;
    private int batch = DEFAULT_BATCH;
    private int keepDays = DEFAULT_KEEP_DAYS;
    private long maxBytes = DEFAULT_MAX_BYTES;

    private String server;
    /** The SQLite file: the store itself, or the domain database's spool. */
    private AuditStore file;
    /** The domain database's link; null when the file is the store. */
    private DomainLink domain;
    private final AccessPairs pairs = new AccessPairs();
    private long lastSeq;
    private final ArrayDeque<AuditStore.NoteAccess> accesses = new ArrayDeque<>();
    private final ArrayDeque<AuditStore.Mail> mails = new ArrayDeque<>();
    private long batches;
    private long written;
    private long spooled;
    private long lost;
    private long unreadable;
    private long paired;
    private long removedForLimit;
    private long removedUnreported;
    private String lastFailure;

    @Override
    public String name() {
        return "audit";
    }

    @Override
    public String description() {
        return "records note opens, updates and mail deposits in SQLite or a domain's PostgreSQL; "
                + "audit note PATH NOTEID | mail SENDER | stats";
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
        urlSetting = text(properties, "url", SQLITE_URL);
        userSetting = text(properties, "user", null);
        passwordFileSetting = text(properties, "password.file", null);
        serverSetting = text(properties, "server", null);
        batch = (int) positive(properties, "batch", DEFAULT_BATCH, 1, 100_000);
        keepDays = (int) positive(properties, "keep.days", DEFAULT_KEEP_DAYS, 1, 100_000);
        maxBytes = positive(properties, "max.bytes", DEFAULT_MAX_BYTES, MIN_MAX_BYTES, Long.MAX_VALUE >> 1);
    }

    @Override
    public void start(TaskletContext context) throws Exception {
        this.context = context;
        problems.forEach(context::log);
        Path data = context.dataDirectory();
        server = ServerName.of(serverSetting, data);
        String bad = ServerName.problem(server);
        if (bad != null) {
            throw new IllegalArgumentException(bad + ": " + HostLogText.escaped(server));
        }
        DomainDatabase database = domainDatabase(data);
        Path path = data.resolve(fileSetting);
        file = SqliteFile.open(path, data.resolve(NATIVE_DIR), server);
        lastSeq = file.lastSeq(server);
        if (database == null) {
            AuditStore.Counts c = file.counts();
            context.log("recording as server " + server + " in " + path + " (" + c.accesses() + " note access(es), "
                    + c.mails() + " mail(s) so far)");
            return;
        }
        domain = new DomainLink(database, file, server, this::log);
        context.log("recording as server " + server + " in the domain database " + database.name() + " (spool "
                + path + ": " + file.rows() + " record(s) waiting)");
        flush();
    }

    /** The domain database the url names; null for the SQLite file. */
    private DomainDatabase domainDatabase(Path data) throws Exception {
        if (urlSetting.equalsIgnoreCase(SQLITE_URL)) {
            return null;
        }
        if (!urlSetting.startsWith(DomainDatabase.PREFIX)) {
            throw new IllegalArgumentException("component.audit.url = " + HostLogText.escaped(urlSetting)
                    + " is neither " + SQLITE_URL + " nor " + DomainDatabase.PREFIX + "//HOST:PORT/DATABASE");
        }
        try {
            return new DomainDatabase(urlSetting, userSetting,
                    passwordFileSetting == null ? null : data.resolve(passwordFileSetting));
        } catch (NoClassDefFoundError e) {
            throw new IllegalStateException("the PostgreSQL driver is not running: add bundles/postgresql-jdbc.jar "
                    + "to the profile's bundles, before the audit's");
        }
    }

    @Override
    public void stop() throws SQLException {
        if (file == null) {
            return;
        }
        try {
            int waiting = accesses.size() + mails.size();
            if (!flush()) {
                if (domain != null && accesses.isEmpty() && mails.isEmpty()) {
                    context.log(file.rows() + " record(s) wait in the spool " + file.name()
                            + " for the domain database");
                } else {
                    lost += waiting;
                    context.log(waiting + " record(s) could not be written before the stop and are lost");
                }
            }
            reportRemoved();
        } finally {
            try {
                if (domain != null) {
                    domain.close();
                } else {
                    file.close();
                }
            } finally {
                file = null;
                domain = null;
            }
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
        long at = micros(event);
        String path = inData(event.path());
        pairs.hook(path, event.noteId(), action, at);
        accesses.add(new AuditStore.NoteAccess(server, nextSeq(), at, path, event.noteId(), action, event.hookText(),
                event.flags() & 0xffffffffL, "dbhook " + event.id(), status(event)));
        afterAdd();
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
        long at = micros(event);
        if (event.id() == 83) {
            List<String> to = event.list("sendTo");
            List<String> cc = event.list("copyTo");
            mails.add(new AuditStore.Mail(server, nextSeq(), at, key, String.join("\n", to), String.join("\n", cc),
                    to.size() + cc.size(), event.field("arg2").map(f -> f.asNumber()).orElse(null), status(event)));
            afterAdd();
            return;
        }
        String action = switch (event.id()) {
            case 47 -> "open";
            case 102 -> "update";
            default -> "delete";
        };
        String path = inData(key);
        long noteId = event.number("noteId", -1);
        if (event.id() != 164 && pairs.pairs(path, noteId, action, at)) {
            paired++;
            return;
        }
        accesses.add(new AuditStore.NoteAccess(server, nextSeq(), at, path, noteId, action, null, null,
                "event " + event.id(), status(event)));
        afterAdd();
    }

    /**
     * The server's own numbering of its rows: the microsecond clock, or one past the last number
     * where that is later (a burst, a clock set back). So a number is never given twice, also over
     * a restart that lost the local file.
     */
    private long nextSeq() {
        Instant now = Instant.now();
        lastSeq = Math.max(lastSeq + 1, now.getEpochSecond() * 1_000_000L + now.getNano() / 1000);
        return lastSeq;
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
        long deleted = file.deleteBefore(cutoff, server);
        AuditStore store = answering();
        if (store != null && store != file) {
            deleted += store.deleteBefore(cutoff, server);
        }
        if (deleted > 0) {
            context.log(deleted + " record(s) older than " + keepDays + " day(s) deleted");
        }
        reportRemoved();
    }

    /** The size limit's line: how many rows it removed since the last such line. */
    private void reportRemoved() {
        if (removedUnreported > 0) {
            context.log(removedUnreported + " record(s) removed, the oldest first, to keep " + file.name()
                    + " under max.bytes = " + maxBytes);
            removedUnreported = 0;
        }
    }

    @Override
    public String onCommand(String args) {
        List<String> words = Words.split(args);
        if (words == null) {
            return "audit: a quote does not end; " + usage();
        }
        String verb = words.isEmpty() ? "" : words.get(0).toLowerCase(Locale.ROOT);
        List<String> rest = words.isEmpty() ? List.of() : words.subList(1, words.size());
        boolean all = flush();
        AuditStore store = answering();
        if (store == null) {
            return "the domain database " + domain.name() + " is away since " + time(domain.awaySinceMillis() * 1000)
                    + " (" + HostLogText.escaped(domain.failure()) + "); " + (accesses.size() + mails.size() + rows(file))
                    + " record(s) wait for it; ask again when it is back";
        }
        String unwritten = all ? "" : (accesses.size() + mails.size()) + " record(s) wait unwritten ("
                + HostLogText.escaped(lastFailure) + ") and are not in this answer\n";
        try {
            return unwritten + switch (verb) {
                case "note" -> rest.size() < 2 ? usage()
                        : note(store, String.join(" ", rest.subList(0, rest.size() - 1)), rest.get(rest.size() - 1));
                case "mail" -> rest.isEmpty() ? usage() : mail(store, String.join(" ", rest));
                case "stats" -> rest.isEmpty() ? stats(store) : usage();
                default -> usage();
            };
        } catch (SQLException e) {
            if (domain != null) {
                domain.reconnect();
            }
            return unwritten + "the database " + store.name() + " could not answer: " + HostLogText.escaped(e.getMessage());
        }
    }

    /** Where the questions are answered: the file, or the domain database while it is there. */
    private AuditStore answering() {
        return domain == null ? file : domain.current();
    }

    private static long rows(AuditStore store) {
        try {
            return store.rows();
        } catch (SQLException e) {
            return 0;
        }
    }

    private static String usage() {
        return "usage: audit note PATH NOTEID | audit mail SENDER | audit stats";
    }

    private String note(AuditStore store, String pathText, String idText) throws SQLException {
        long noteId;
        try {
            noteId = idText.startsWith("0x") || idText.startsWith("0X")
                    ? Long.parseLong(idText.substring(2), 16) : Long.parseLong(idText);
        } catch (NumberFormatException e) {
            return "audit: note id " + HostLogText.escaped(idText) + " is not a number; " + usage();
        }
        String path = pathText;
        List<AuditStore.UserRow> users = List.of();
        for (String candidate : candidates(pathText)) {
            users = store.users(candidate, noteId);
            if (!users.isEmpty()) {
                path = candidate;
                break;
            }
        }
        if (users.isEmpty()) {
            return "note " + HostLogText.escaped(pathText) + " " + noteId + ": nothing recorded";
        }
        StringBuilder out = new StringBuilder("note ").append(HostLogText.escaped(path)).append(' ').append(noteId).append(':');
        String on = null;
        for (AuditStore.UserRow u : users) {
            if (!u.server().equals(on)) {
                on = u.server();
                out.append("\n  on ").append(HostLogText.escaped(on)).append(':');
            }
            out.append("\n    ").append(u.who().isEmpty() ? "(user not reported)" : HostLogText.escaped(u.who())).append(' ')
                    .append(u.action()).append(' ').append(u.count()).append(" time(s), last ")
                    .append(time(u.lastMicros()));
        }
        List<AuditStore.AccessRow> rows = store.history(path, noteId, HISTORY_ROWS);
        out.append("\n  latest ").append(rows.size()).append(':');
        for (AuditStore.AccessRow r : rows) {
            out.append("\n    ").append(time(r.atMicros())).append(' ').append(HostLogText.escaped(r.server())).append(' ')
                    .append(r.action()).append(' ').append(r.who() == null ? "-" : HostLogText.escaped(r.who()))
                    .append(" (").append(r.source()).append(')');
        }
        return out.toString();
    }

    /**
     * The names a database may have been recorded under, in the order tried: as given; relative to
     * the data directory, as the host names databases ("sales.nsf", "mail/jdoe.nsf") and as the
     * rows store them; as the full path (rows of version 1 kept it); and, for a name without an
     * extension, each of these with ".nsf", as the console's own commands take "sales".
     */
    private List<String> candidates(String given) {
        List<String> names = new ArrayList<>();
        String last = given.substring(Math.max(given.lastIndexOf('/'), given.lastIndexOf('\\')) + 1);
        for (String name : last.contains(".") ? List.of(given) : List.of(given, given + ".nsf")) {
            for (String form : List.of(name, inData(name), absolute(name))) {
                if (!names.contains(form)) {
                    names.add(form);
                }
            }
        }
        return names;
    }

    /** A path in the data directory, relative to it, so that every server of a domain names a database alike. */
    private String inData(String path) {
        try {
            Path p = Path.of(path);
            if (!p.isAbsolute()) {
                return path;
            }
            p = p.normalize();
            for (Path d : dataDirectories()) {
                if (p.startsWith(d) && !p.equals(d)) {
                    return d.relativize(p).toString();
                }
            }
        } catch (RuntimeException e) {
            // not a path of this system: kept as the host wrote it
        }
        return path;
    }

    private String absolute(String path) {
        try {
            return Path.of(path).isAbsolute() ? path : context.dataDirectory().resolve(path).toString();
        } catch (RuntimeException e) {
            return path;
        }
    }

    private List<Path> dataDirectories() {
        Path d = context.dataDirectory().toAbsolutePath().normalize();
        try {
            Path real = d.toRealPath();
            return real.equals(d) ? List.of(d) : List.of(d, real);
        } catch (java.io.IOException | RuntimeException e) {
            return List.of(d);
        }
    }

    private String mail(AuditStore store, String sender) throws SQLException {
        List<AuditStore.MailRow> rows = store.mails(sender, MAIL_ROWS);
        if (rows.isEmpty()) {
            return "mail from " + HostLogText.escaped(sender) + ": nothing recorded";
        }
        StringBuilder out = new StringBuilder("mail from ").append(HostLogText.escaped(sender)).append(", latest ")
                .append(rows.size()).append(':');
        for (AuditStore.MailRow r : rows) {
            out.append("\n  ").append(time(r.atMicros())).append(" on ").append(HostLogText.escaped(r.server())).append(" to ")
                    .append(list(r.sendTo()));
            if (!r.copyTo().isEmpty()) {
                out.append(" cc ").append(list(r.copyTo()));
            }
            out.append(" (").append(r.recipients()).append(" recipient(s))");
        }
        return out.toString();
    }

    private String stats(AuditStore store) throws SQLException {
        AuditStore.Counts c = store.counts();
        StringBuilder out = new StringBuilder("database ").append(store.name()).append(": ")
                .append(c.accesses()).append(" note access(es) of ").append(c.notes()).append(" note(s) by ")
                .append(c.users()).append(" user(s); ").append(c.mails()).append(" mail(s) from ")
                .append(c.senders()).append(" sender(s)");
        if (c.accesses() + c.mails() > 0) {
            out.append("; from ").append(time(c.firstMicros())).append(" to ").append(time(c.lastMicros()))
                    .append("; ").append(c.servers()).append(" server(s)");
        }
        out.append("\nthis run: ").append(written).append(" record(s) in ").append(batches)
                .append(" transaction(s), ").append(unreadable).append(" unreadable event(s) passed over, ")
                .append(lost).append(" lost; ").append(paired).append(" host event(s) of an access the hook reported, ")
                .append(removedForLimit).append(" record(s) removed for max.bytes; server ").append(HostLogText.escaped(server));
        if (domain != null) {
            out.append("\nspool ").append(file.name()).append(": ").append(file.rows()).append(" record(s) waiting, ")
                    .append(spooled).append(" spooled this run");
        }
        if (lastFailure != null) {
            out.append("; last write failure: ").append(HostLogText.escaped(lastFailure));
        }
        return out.toString();
    }

    private void afterAdd() {
        if (accesses.size() + mails.size() >= batch) {
            flush();
        }
    }

    /**
     * Writes what waits in one transaction; false when it is not in the store. For the file: the
     * records stay waiting for the next try (at most {@link #MAX_PENDING}; the oldest beyond go,
     * counted). For the domain database: they go to the spool, and wait in memory only when the
     * spool refuses them too. Each new reason is logged once.
     */
    private boolean flush() {
        int n = accesses.size() + mails.size();
        if (file == null || n == 0 && (domain == null || domain.current() != null && !domain.spoolWaiting())) {
            return true;
        }
        try {
            if (domain == null) {
                file.write(accesses, mails);
                accesses.clear();
                mails.clear();
                trim();
            } else if (domain.deliver(accesses, mails) == null) {
                spooled += n;
                lost += trim();
                return false;
            }
        } catch (SQLException e) {
            refused(n, e);
            return false;
        }
        lastFailure = null;
        if (n > 0) {
            batches++;
            written += n;
        }
        return true;
    }

    private void refused(int n, SQLException e) {
        String reason = String.valueOf(e.getMessage());
        if (!Objects.equals(reason, lastFailure)) {
            context.log("could not write " + n + " record(s) to " + file.name() + ": " + HostLogText.escaped(reason));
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
    }

    /** Keeps the file under its limit; the rows removed. */
    private long trim() {
        try {
            long removed = file.trim(maxBytes);
            removedForLimit += removed;
            removedUnreported += removed;
            return removed;
        } catch (SQLException e) {
            log("could not keep " + file.name() + " under max.bytes = " + maxBytes + ": " + e.getMessage());
            return 0;
        }
    }

    private void log(String line) {
        context.log(HostLogText.escaped(line));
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
        return joined.isEmpty() ? "(none)" : HostLogText.escaped(joined.replace("\n", ", "));
    }

    private static String text(Map<String, Object> properties, String key, String fallback) {
        Object value = properties == null ? null : properties.get(key);
        return value == null || String.valueOf(value).isBlank() ? fallback : String.valueOf(value).trim();
    }

    /** A number of at least {@code min}, capped at {@code max}; K, M and G multiply by 1024 each. */
    private long positive(Map<String, Object> properties, String key, long fallback, long min, long max) {
        String text = text(properties, key, null);
        if (text == null) {
            return fallback;
        }
        String digits = text.toUpperCase(Locale.ROOT);
        int shift = digits.endsWith("K") ? 10 : digits.endsWith("M") ? 20 : digits.endsWith("G") ? 30 : 0;
        if (shift > 0) {
            digits = digits.substring(0, digits.length() - 1).trim();
        }
        try {
            long v = Long.parseLong(digits);
            if (v > 0 && v <= max >> shift) {
                v <<= shift;
                if (v >= min) {
                    return v;
                }
                problems.add(key + " = " + text + " is below " + min + "; using " + min);
                return min;
            }
            if (v > 0) {
                return max;
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        problems.add(key + " = " + text + " is not a positive number; using " + fallback);
        return fallback;
    }
}
