package com.orka.vela.audit;

import com.orka.vela.testkit.TaskletKit;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.Statement;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;

/**
 * The audit's sustained rate into its store, beside a bare JDBC batch insert of the same rows into
 * the same schema (the floor), and the time of the console's three questions over a large table.
 *
 * <pre>
 * java ... com.orka.vela.audit.AuditBench rate ROWS DIR [URL USER PASSWORD_FILE]
 * java ... com.orka.vela.audit.AuditBench questions ROWS DIR [URL USER PASSWORD_FILE]
 * </pre>
 *
 * Without a URL the store is SQLite in DIR. Prints one line per figure.
 */
public final class AuditBench {
    static final int CHUNK = 4096;
    static final int SERVERS = 10;
    static final int NOTES = 100_000;
    static final int DATABASES = 50;
    static final int USERS = 1000;

    public static void main(String[] args) throws Exception {
        String what = args[0];
        long rows = Long.parseLong(args[1]);
        Path dir = Path.of(args[2]);
        String url = args.length > 3 ? args[3] : null;
        Map<String, String> settings = new HashMap<>(Map.of("server", "bench", "max.bytes", "64G"));
        if (url != null) {
            settings.putAll(Map.of("url", url, "user", args[4], "password.file", args[5]));
        }
        if (what.equals("rate")) {
            rate((int) rows, dir, settings, url, url == null ? null : Files.readString(Path.of(args[5])).strip(),
                    url == null ? null : args[4]);
        } else {
            questions(rows, dir, settings, url, url == null ? null : args[4],
                    url == null ? null : Files.readString(Path.of(args[5])).strip());
        }
    }

    static String text(int i) {
        return "[[dbhookevent:" + (i % 3 == 0 ? 500 : 501) + "]];user" + (i % USERS) + ",C:\\srv\\data\\db"
                + (i % DATABASES) + ".nsf," + Integer.toHexString(i % NOTES) + ",1";
    }

    /**
     * Three rounds of: the audit (a new tasklet, its table emptied first), the floor (a fresh table
     * of the same schema, the same rows bound as the store binds them) and the floor with the
     * audit's duplicate check; the median of each, as the machine's load moves single runs.
     */
    static void rate(int rows, Path dir, Map<String, String> settings, String url, String password, String user)
            throws Exception {
        String[] texts = new String[rows];
        for (int i = 0; i < rows; i++) {
            texts[i] = text(i);
        }
        int rounds = 3;
        long[] audit = new long[rounds];
        long[] plain = new long[rounds];
        long[] same = new long[rounds];
        Dialect d = url == null ? Dialect.SQLITE : Dialect.POSTGRESQL;
        for (int r = 0; r < rounds; r++) {
            Path round = dir.resolve("round-" + r);
            Files.createDirectories(round);
            if (url != null && r > 0) {
                try (Connection c = DriverManager.getConnection(url, props(user, password));
                        Statement s = c.createStatement()) {
                    s.executeUpdate("TRUNCATE note_access");
                }
            }
            audit[r] = audit(texts, round, settings);
            try (Connection c = url == null ? DriverManager.getConnection("jdbc:sqlite:" + round.resolve("floor.db"))
                    : DriverManager.getConnection(url + "?reWriteBatchedInserts=true", props(user, password))) {
                try (Statement s = c.createStatement()) {
                    if (url == null) {
                        s.execute("PRAGMA journal_mode = WAL");
                        s.execute("PRAGMA synchronous = NORMAL");
                    }
                }
                plain[r] = floor(c, d, rows, "");
                same[r] = floor(c, d, rows, " ON CONFLICT (server, seq) DO NOTHING");
            }
        }
        double a = rows / (median(audit) / 1e9);
        double f = rows / (median(plain) / 1e9);
        double g = rows / (median(same) / 1e9);
        System.out.printf("%s: audit %.0f rows/s; bare JDBC batch %.0f rows/s, audit/floor %.2f; "
                + "the same with the audit's duplicate check %.0f rows/s, audit/that %.2f "
                + "(%d rows, batch %d, median of %d rounds)%n", url == null ? "sqlite" : "postgresql", a, f, a / f, g,
                a / g, rows, AuditTasklet.DEFAULT_BATCH, rounds);
    }

    static long median(long[] values) {
        long[] v = values.clone();
        Arrays.sort(v);
        return v[v.length / 2];
    }

    /** The queue texts through the task manager to the audit and its store; the nanoseconds it took. */
    static long audit(String[] texts, Path dir, Map<String, String> settings) {
        int rows = texts.length;
        TaskletKit kit = TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(dir)
                .timeout(Duration.ofMinutes(10));
        kit.start();
        // warm-up: the JIT and the driver's statements, then the measured run
        kit.send(Arrays.copyOf(texts, Math.min(rows, 20_000)));
        long t0 = System.nanoTime();
        for (int i = 0; i < rows; i += CHUNK) {
            kit.send(Arrays.copyOfRange(texts, i, Math.min(rows, i + CHUNK)));
        }
        kit.run("");
        long took = System.nanoTime() - t0;
        String stats = kit.answer("stats");
        kit.stop();
        if (!stats.contains(" 0 lost")) {
            throw new AssertionError(stats);
        }
        return took;
    }

    /** Inserts the rows as the store binds them, a commit per batch; the nanoseconds it took. */
    static long floor(Connection c, Dialect d, int rows, String conflict) throws Exception {
        c.setAutoCommit(true);
        try (Statement s = c.createStatement()) {
            s.executeUpdate("DROP TABLE IF EXISTS floor_access");
            for (String sql : d.schema()) {
                if (sql.contains("note_access")) {
                    s.executeUpdate(sql.replace("note_access", "floor_access"));
                }
            }
        }
        c.setAutoCommit(false);
        long t1 = System.nanoTime();
        try (PreparedStatement p = c.prepareStatement("INSERT INTO floor_access (server, seq, at_us, path, note_id, "
                + "action, who, flags, source, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" + conflict)) {
            long now = System.currentTimeMillis() * 1000;
            for (int i = 0; i < rows; i++) {
                p.setString(1, "bench");
                p.setLong(2, now + i);
                p.setLong(3, now + i);
                p.setString(4, "C:\\srv\\data\\db" + (i % DATABASES) + ".nsf");
                p.setLong(5, i % NOTES);
                p.setString(6, i % 3 == 0 ? "update" : "open");
                p.setString(7, "user" + (i % USERS));
                p.setLong(8, 1);
                p.setString(9, i % 3 == 0 ? "dbhook 500" : "dbhook 501");
                p.setString(10, "parsed");
                p.addBatch();
                if ((i + 1) % AuditTasklet.DEFAULT_BATCH == 0 || i == rows - 1) {
                    p.executeBatch();
                    c.commit();
                }
            }
        }
        return System.nanoTime() - t1;
    }

    static Properties props(String user, String password) {
        Properties p = new Properties();
        p.setProperty("user", user);
        p.setProperty("password", password);
        return p;
    }

    /** Loads ROWS rows in the database's own bulk way (the audit's path would take hours), then asks. */
    static void questions(long rows, Path dir, Map<String, String> settings, String url, String user, String password)
            throws Exception {
        // the audit's own start makes the schema
        TaskletKit kit = TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(dir)
                .timeout(Duration.ofMinutes(10));
        kit.start();
        kit.stop();
        long t0 = System.nanoTime();
        long mails = rows / 10;
        long accesses = rows - mails;
        try (Connection c = url == null ? DriverManager.getConnection("jdbc:sqlite:" + dir.resolve("vela-audit.db"))
                : DriverManager.getConnection(url, props(user, password)); Statement s = c.createStatement()) {
            String series = url == null
                    ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) SELECT %s FROM n"
                    : "SELECT %2$s FROM generate_series(1::bigint, %1$d) AS n(i)";
            String mod = "%";
            s.executeUpdate(String.format(series, accesses, "'s' || (i " + mod + " " + SERVERS + "), i, "
                    + "1700000000000000 + i * 1000, 'db' || (i " + mod + " " + DATABASES + ") || '.nsf', i " + mod + " "
                    + NOTES + ", CASE WHEN i " + mod + " 3 = 0 THEN 'update' ELSE 'open' END, 'user' || (i " + mod + " "
                    + USERS + "), 1, 'dbhook 501', 'parsed'").replaceFirst("^", "INSERT INTO note_access (server, seq, "
                    + "at_us, path, note_id, action, who, flags, source, status) "));
            s.executeUpdate(String.format(series, mails, "'s' || (i " + mod + " " + SERVERS + "), i, "
                    + "1700000000000000 + i * 10000, 'Sender ' || (i " + mod + " " + USERS + ") || '/Orka', 'To/Orka', '', "
                    + "1, 2, 'parsed'").replaceFirst("^", "INSERT INTO mail (server, seq, at_us, sender, send_to, copy_to, "
                    + "recipients, arg2, status) "));
            s.execute(url == null ? "ANALYZE" : "VACUUM ANALYZE");
        }
        double load = (System.nanoTime() - t0) / 1e9;
        kit = TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(dir)
                .timeout(Duration.ofMinutes(10));
        kit.start();
        List<String> out = new ArrayList<>();
        for (String q : List.of("note db12.nsf 812", "mail \"Sender 12/Orka\"", "stats")) {
            kit.answer(q);
            long[] times = new long[5];
            for (int r = 0; r < times.length; r++) {
                long t = System.nanoTime();
                kit.answer(q);
                times[r] = System.nanoTime() - t;
            }
            Arrays.sort(times);
            out.add(String.format("%s: %.1f ms", q, times[2] / 1e6));
        }
        String first = kit.command("note db12.nsf 812").get(0);
        kit.stop();
        System.out.printf("%s, %d rows (loaded in %.0f s; %s): %s%n", url == null ? "sqlite" : "postgresql", rows, load,
                first, String.join("; ", out));
    }
}
