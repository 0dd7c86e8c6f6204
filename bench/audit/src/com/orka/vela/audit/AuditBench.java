package com.orka.vela.audit;

import com.orka.vela.testkit.TaskletKit;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.Statement;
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

    static void rate(int rows, Path dir, Map<String, String> settings, String url, String password, String user)
            throws Exception {
        String[] texts = new String[rows];
        for (int i = 0; i < rows; i++) {
            texts[i] = text(i);
        }
        TaskletKit kit = TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(dir);
        kit.start();
        // warm-up: the JIT and the driver's statements, then the measured run
        kit.send(Arrays.copyOf(texts, Math.min(rows, 20_000)));
        long t0 = System.nanoTime();
        for (int i = 0; i < rows; i += CHUNK) {
            kit.send(Arrays.copyOfRange(texts, i, Math.min(rows, i + CHUNK)));
        }
        kit.run("");
        long audit = System.nanoTime() - t0;
        String stats = kit.answer("stats");
        kit.stop();
        if (!stats.contains(" 0 lost")) {
            throw new AssertionError(stats);
        }

        // the floor: the same rows, bound and batched as the store does, into a fresh table of the same schema
        try (Connection c = url == null ? DriverManager.getConnection("jdbc:sqlite:" + dir.resolve("floor.db"))
                : DriverManager.getConnection(url + "?reWriteBatchedInserts=true", props(user, password))) {
            Dialect d = url == null ? Dialect.SQLITE : Dialect.POSTGRESQL;
            try (Statement s = c.createStatement()) {
                if (url != null) {
                    s.executeUpdate("DROP TABLE IF EXISTS note_access");
                    s.executeUpdate("DROP TABLE IF EXISTS mail");
                } else {
                    s.execute("PRAGMA journal_mode = WAL");
                    s.execute("PRAGMA synchronous = NORMAL");
                }
                for (String sql : d.schema()) {
                    s.executeUpdate(sql);
                }
            }
            c.setAutoCommit(false);
            long plain = floor(c, rows, "");
            try (Statement s = c.createStatement()) {
                s.executeUpdate("DELETE FROM note_access");
                c.commit();
            }
            long same = floor(c, rows, " ON CONFLICT (server, seq) DO NOTHING");
            double a = rows / (audit / 1e9);
            double f = rows / (plain / 1e9);
            double g = rows / (same / 1e9);
            System.out.printf("%s: audit %.0f rows/s; bare JDBC batch %.0f rows/s, audit/floor %.2f; "
                    + "the same with the audit's duplicate check %.0f rows/s, audit/that %.2f (%d rows, batch %d)%n",
                    url == null ? "sqlite" : "postgresql", a, f, a / f, g, a / g, rows, AuditTasklet.DEFAULT_BATCH);
        }
    }

    /** Inserts the rows as the store binds them, a commit per batch; the nanoseconds it took. */
    static long floor(Connection c, int rows, String conflict) throws Exception {
        long t1 = System.nanoTime();
        try (PreparedStatement p = c.prepareStatement("INSERT INTO note_access (server, seq, at_us, path, note_id, "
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
        TaskletKit kit = TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(dir);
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
        kit = TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(dir);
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
