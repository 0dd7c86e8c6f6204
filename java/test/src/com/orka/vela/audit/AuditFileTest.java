package com.orka.vela.audit;

import static com.orka.vela.audit.AuditRows.rows;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.testkit.TaskletKit;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.Statement;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The SQLite file over time: its size limit, a file of the first schema, the server's name. */
class AuditFileTest {
    @TempDir
    Path data;

    TaskletKit kit(Map<String, String> settings) {
        TaskletKit kit = TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(data);
        kit.start();
        return kit;
    }

    @Test
    void pastItsSizeLimitTheOldestRowsGoAndTheDaysLineSaysHowMany() throws Exception {
        long limit = 256 << 10;
        TaskletKit kit = kit(Map.of("batch", "50", "max.bytes", "256K", "server", "alpha"));
        int sent = 6000;
        String[] texts = new String[sent];
        for (int i = 0; i < sent; i++) {
            texts[i] = "[[dbhookevent:501]];user" + i + ",C:\\srv\\data\\" + "d".repeat(80) + i + ",1,1";
        }
        kit.send(texts).ticks(1);
        Path db = data.resolve("vela-audit.db");
        long used = Long.parseLong(rows(db, "PRAGMA page_count").get(0)) - Long.parseLong(rows(db, "PRAGMA freelist_count").get(0));
        assertTrue(used * 4096 <= limit, "used pages " + used);
        assertTrue(Files.size(db) <= limit + 16 * 4096, "file " + Files.size(db));
        long kept = Long.parseLong(rows(db, "SELECT count(*) FROM note_access").get(0));
        assertTrue(kept > 100 && kept < sent / 2, "kept " + kept);
        // the newest stay, the oldest went first
        assertEquals(List.of("user" + (sent - kept) + "|user" + (sent - 1)),
                rows(db, "SELECT (SELECT who FROM note_access ORDER BY id LIMIT 1), (SELECT who FROM note_access ORDER BY id DESC LIMIT 1)"));
        assertTrue(kit.answer("stats").contains((sent - kept) + " record(s) removed for max.bytes"), kit.answer("stats"));

        kit.dayElapsed();
        kit.dayElapsed();
        assertEquals(List.of((sent - kept) + " record(s) removed, the oldest first, to keep " + db + " under max.bytes = " + limit),
                kit.taskletLog().stream().filter(l -> l.contains("removed, the oldest first")).toList());
        kit.stop();
    }

    @Test
    void aFileOfTheFirstSchemaIsUpgradedItsRowsTheServersOwn() throws Exception {
        Path db = data.resolve("vela-audit.db");
        String mailDb = data.resolve("mail/jdoe.nsf").toString();
        try (Connection c = DriverManager.getConnection("jdbc:sqlite:" + db); Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE note_access (id INTEGER PRIMARY KEY, at_us INTEGER NOT NULL, "
                    + "path TEXT NOT NULL COLLATE NOCASE, note_id INTEGER NOT NULL, action TEXT NOT NULL, who TEXT, "
                    + "flags INTEGER, source TEXT NOT NULL, status TEXT NOT NULL)");
            s.executeUpdate("CREATE INDEX note_access_by_note ON note_access (path, note_id, at_us)");
            s.executeUpdate("CREATE TABLE mail (id INTEGER PRIMARY KEY, at_us INTEGER NOT NULL, sender TEXT NOT NULL "
                    + "COLLATE NOCASE, send_to TEXT NOT NULL, copy_to TEXT NOT NULL, recipients INTEGER NOT NULL, "
                    + "arg2 INTEGER, status TEXT NOT NULL)");
            s.executeUpdate("INSERT INTO note_access (at_us, path, note_id, action, who, source, status) VALUES "
                    + "(1000, '" + mailDb + "', 7, 'open', 'old', 'dbhook 501', 'parsed')");
            s.executeUpdate("INSERT INTO mail (at_us, sender, send_to, copy_to, recipients, status) VALUES "
                    + "(1000, 'Jane Doe/Orka', 'B', '', 1, 'parsed')");
            s.executeUpdate("PRAGMA user_version = 1");
        }
        Files.writeString(data.resolve("host.ini"), "Workers=2\n# ServerName=no\n servername = beta \n");
        TaskletKit kit = kit(Map.of());
        kit.send("[[dbhookevent:501]];new," + mailDb + ",7,1");
        List<String> note = kit.command("note mail/jdoe.nsf 7");
        assertEquals(List.of("note mail/jdoe.nsf 7:", "  on beta:"), note.subList(0, 2));
        assertEquals("  latest 1:", note.get(3), note::toString);
        // the first schema's rows, found by their full path
        assertEquals("  latest 1:", kit.command("note " + mailDb + " 7").get(3));
        assertEquals(List.of("2"), rows(db, "PRAGMA user_version"));
        assertEquals(List.of("beta|1|old", "beta|2|new"), rows(db, "SELECT server, CASE WHEN seq = 1 THEN 1 ELSE 2 END, "
                + "who FROM note_access ORDER BY seq"));
        assertEquals(List.of("beta|1"), rows(db, "SELECT server, seq FROM mail"));
        assertTrue(kit.answer("stats").endsWith("server beta"), kit.answer("stats"));
        kit.stop();
    }

    @Test
    void aServerNameTheLogCannotCarryIsRefused() {
        TaskletKit kit = TaskletKit.of(AuditTasklet::new).component(Map.of("server", "a\u001bb")).dataDirectory(data)
                .allowFailures();
        kit.start();
        assertEquals("failed", kit.state());
        assertTrue(kit.failures().get(0).contains("the server name holds control characters: a\\x1bb"),
                kit.failures()::toString);
        kit.stop();
    }
}
