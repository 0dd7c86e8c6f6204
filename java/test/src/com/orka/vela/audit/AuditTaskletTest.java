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
import org.junit.jupiter.api.extension.RegisterExtension;

class AuditTaskletTest {
    static final String TIME = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z";
    static final String SALES = "C:\\srv\\data\\sales";

    @RegisterExtension
    final TaskletKit kit = TaskletKit.of(AuditTasklet::new).component(Map.of("batch", "4", "server", "alpha"));

    Path db() {
        return kit.dataDirectory().resolve("vela-audit.db");
    }

    /** A morning on the server: two users open a note, one changes it, a mail goes out, noise around it. */
    void morning() {
        kit.send("[[dbhookevent:501]];ann," + SALES + ",32c,1",
                "[[event:47]];" + SALES + ",812,1",
                "[[dbhookevent:501]];bob," + SALES + ",32c,1",
                "[[dbhookevent:500]];bob," + SALES + ",32c,3",
                "[[event:102]];" + SALES + ",812,3",
                "[[event:83]];Jane Doe/Orka,Joe Bloggs/Orka**Ann Lee/Orka,Sales Team,2",
                "[[event:164]];" + SALES + ",418,0",
                "[[event:47]];broken",
                "[[event:64]];db:sales,7,-1,0");
    }

    @Test
    void writesTheSchemaAndEveryRecordInBatchedTransactions() throws Exception {
        morning();
        // a mail whose message arrived cut (the kit cuts it at 511 bytes as the container does): kept, and marked so
        kit.send("[[event:83]];" + "S".repeat(600) + ",T,,1");
        kit.ticks(1);
        assertEquals(List.of("2"), rows(db(), "PRAGMA user_version"));
        // events 47 and 102 follow the hook events of the same accesses: each access is one row
        assertEquals(List.of(
                SALES + "|812|open|ann|1|dbhook 501|parsed",
                SALES + "|812|open|bob|1|dbhook 501|parsed",
                SALES + "|812|update|bob|3|dbhook 500|parsed",
                SALES + "|418|delete|null|null|event 164|parsed"),
                rows(db(), "SELECT path, note_id, action, who, flags, source, status FROM note_access ORDER BY id"));
        // every row carries the server's name and its own rising number
        assertEquals(List.of("alpha|6|6"), rows(db(), "SELECT server, count(DISTINCT seq), count(*) "
                + "FROM (SELECT server, seq FROM note_access UNION ALL SELECT server, seq FROM mail)"));
        assertEquals(List.of("0"), rows(db(), "SELECT count(*) FROM note_access a JOIN note_access b "
                + "ON b.id > a.id AND b.seq <= a.seq"));
        assertEquals(List.of("Jane Doe/Orka|Joe Bloggs/Orka\nAnn Lee/Orka|Sales Team|3|2|parsed", "SSS|truncated"),
                rows(db(), "SELECT CASE WHEN length(sender) > 400 THEN 'SSS' ELSE sender || '|' || send_to || '|' "
                        + "|| copy_to || '|' || recipients || '|' || arg2 END, status FROM mail ORDER BY id"));
        // six records in batches of four, so two transactions; the malformed event 47 is passed
        // over, event 64 is not subscribed
        String stats = kit.answer("stats");
        assertTrue(stats.contains("this run: 6 record(s) in 2 transaction(s), 1 unreadable event(s) passed over, 0 lost; "
                + "2 host event(s) of an access the hook reported"), stats);
    }

    @Test
    void answersWhoOpenedAndChangedANoteAndTheLastMails() {
        morning();
        List<String> note = kit.command("note c:\\SRV\\data\\sales 812");
        assertEquals("note c:\\SRV\\data\\sales 812:", note.get(0));
        assertEquals("  on alpha:", note.get(1));
        assertEquals(List.of("bob update", "bob open", "ann open"), note.subList(2, 5).stream().map(l -> {
            assertTrue(l.matches("    .* 1 time\\(s\\), last " + TIME), l);
            return l.substring(4, l.indexOf(" 1 time"));
        }).toList());
        assertEquals("  latest 3:", note.get(5));
        assertEquals(List.of("alpha update bob (dbhook 500)", "alpha open bob (dbhook 501)", "alpha open ann (dbhook 501)"),
                note.subList(6, 9).stream().map(l -> l.replaceFirst("^    " + TIME + " ", "")).toList());
        assertEquals(9, note.size(), note::toString);

        assertEquals(List.of("note " + SALES + " 999: nothing recorded"), kit.command("note " + SALES + " 999"));
        assertEquals("note " + SALES + " 812:", kit.command("note " + SALES + " 0x32c").get(0));

        List<String> mail = kit.command("mail jane doe/orka");
        assertEquals("mail from jane doe/orka, latest 1:", mail.get(0));
        assertTrue(mail.get(1).matches("  " + TIME
                + " on alpha to Joe Bloggs/Orka, Ann Lee/Orka cc Sales Team \\(3 recipient\\(s\\)\\)"), mail.get(1));
        assertEquals(List.of("mail from Nobody: nothing recorded"), kit.command("mail Nobody"));

        String usage = "usage: audit note PATH NOTEID | audit mail SENDER | audit stats";
        for (String bad : List.of("", "note", "note 812", "mail", "stats now", "drop tables")) {
            assertEquals(List.of(usage), kit.command(bad), bad);
        }
        assertEquals(List.of("audit: note id x1 is not a number; " + usage), kit.command("note P x1"));
        assertEquals(List.of("audit: a quote does not end; " + usage), kit.command("mail \"Jane"));
    }

    @Test
    void takesTheConsolesWordsAndCountsEachAccessOnce() throws Exception {
        // as the host reports them: the database's full path in the data directory; five opens
        // and an update, each as the hook event and then the host event
        String sales = kit.dataDirectory().resolve("sales.nsf").toString();
        for (int i = 0; i < 5; i++) {
            kit.send("[[dbhookevent:501]];admin," + sales + ",32c,1", "[[event:47]];" + sales + ",812,1");
        }
        kit.send("[[dbhookevent:500]];admin," + sales + ",32c,3", "[[event:102]];" + sales + ",812,3");
        // a host event without a hook event (no hook driver loaded) is an access of its own
        kit.send("[[event:47]];" + sales + ",812,0");
        kit.send("[[event:83]];Jane Doe/Orka,Joe Bloggs/Orka,,2");
        String inMail = kit.dataDirectory().resolve("mail/jdoe.nsf").toString();
        kit.send("[[dbhookevent:501]];jdoe," + inMail + ",7,1");

        for (String words : List.of("note sales 812", "note sales.nsf 812", "note \"sales.nsf\" 812",
                "note SALES.NSF 0x32c", "note " + sales + " 812")) {
            List<String> note = kit.command(words);
            assertEquals(List.of("  on alpha:"), note.subList(1, 2), words + ": " + note);
            assertEquals(List.of("(user not reported) open 1", "admin update 1", "admin open 5"),
                    note.subList(2, 5).stream().map(l -> l.substring(4, l.indexOf(" time(s)"))).toList(), words);
            assertEquals("  latest 7:", note.get(5), words);
        }
        // the rows name the database as the host does, relative to its data directory
        assertEquals(List.of("sales.nsf|7", "mail" + java.io.File.separator + "jdoe.nsf|1"),
                rows(db(), "SELECT path, count(*) FROM note_access GROUP BY path ORDER BY min(id)"));
        assertEquals("note mail/jdoe.nsf 7:", kit.command("note mail/jdoe.nsf 7").get(0));
        // asked by its full path, it is named as the rows name it
        assertEquals("note mail/jdoe.nsf 7:", kit.command("note " + inMail + " 7").get(0));

        for (String words : List.of("mail \"Jane Doe/Orka\"", "mail Jane Doe/Orka", "mail \"jane doe/orka\"")) {
            assertEquals(2, kit.command(words).size(), words);
        }
        assertEquals(List.of("mail from Jane Doe/Orka: nothing recorded"), kit.command("mail \"Jane \\\"Doe\\\"/Orka\"")
                .stream().map(l -> l.replace("\"", "")).toList());
    }

    @Test
    void echoedQueueTextsAreEscapedSoAnAnswerKeepsItsLines() {
        String bad = "x\u001b]0;pwned\u0007y\nz\u2028.nsf";
        kit.send("[[dbhookevent:501]];eve\u0085," + bad + ",1,1", "[[event:83]];" + bad + ",T,,1");
        List<String> note = kit.command("note " + bad + " 1");
        assertEquals("note x\\x1b]0;pwned\\x07y\\nz\\u2028.nsf 1:", note.get(0), note::toString);
        assertTrue(note.get(2).startsWith("    eve\\u0085 open 1 time(s)"), note::toString);
        assertEquals(5, note.size(), note::toString);
        List<String> mail = kit.command("mail " + bad);
        assertEquals(List.of("mail from x\\x1b]0;pwned\\x07y\\nz\\u2028.nsf, latest 1:"), mail.subList(0, 1));
        assertEquals(List.of("mail from \\x1b: nothing recorded"), kit.command("mail \u001b"));
        for (String line : kit.log()) {
            assertTrue(line.chars().noneMatch(c -> c < 0x20 || c >= 0x7f && c <= 0x9f || c == 0x2028), line);
        }
    }

    @Test
    void keepsItsDataOverARestartAndAcrossBatchesLeftOpen() throws Exception {
        morning();
        // a record still waits in memory (5 in batches of 4): the stop writes it
        kit.restart();
        assertTrue(kit.taskletLog().stream().anyMatch(l -> l.endsWith("(4 note access(es), 1 mail(s) so far)")),
                kit.taskletLog()::toString);
        kit.send("[[dbhookevent:500]];cat," + SALES + ",32c,3");
        List<String> note = kit.command("note " + SALES + " 812");
        assertEquals("  latest 4:", note.get(note.size() - 5));
        assertTrue(note.get(note.size() - 4).endsWith(" alpha update cat (dbhook 500)"), note.toString());
        assertTrue(kit.answer("stats").startsWith("database " + db() + ": 5 note access(es) of 2 note(s) by 3 user(s); "
                + "1 mail(s) from 1 sender(s); from "), kit.answer("stats"));
        assertTrue(Files.size(db()) > 0);
    }

    @Test
    void recordsPastTheirDaysGoOnTheDayTimer() throws Exception {
        morning();
        long old = (System.currentTimeMillis() - 91 * 86_400_000L) * 1000;
        try (Connection c = DriverManager.getConnection("jdbc:sqlite:" + db()); Statement s = c.createStatement()) {
            s.executeUpdate("INSERT INTO note_access (server, seq, at_us, path, note_id, action, source, status) "
                    + "VALUES ('alpha', 1, " + old + ", 'P', 1, 'open', 'event 47', 'parsed')");
            s.executeUpdate("INSERT INTO mail (server, seq, at_us, sender, send_to, copy_to, recipients, status) "
                    + "VALUES ('alpha', 2, " + old + ", 'Old', '', '', 0, 'parsed')");
            // another server's rows are that server's to delete (a domain database holds them)
            s.executeUpdate("INSERT INTO mail (server, seq, at_us, sender, send_to, copy_to, recipients, status) "
                    + "VALUES ('beta', 2, " + old + ", 'Old', '', '', 0, 'parsed')");
        }
        kit.dayElapsed();
        assertEquals(List.of("2 record(s) older than 90 day(s) deleted"),
                kit.taskletLog().stream().filter(l -> l.contains("deleted")).toList());
        assertEquals(List.of("4|2"), rows(db(), "SELECT (SELECT count(*) FROM note_access), (SELECT count(*) FROM mail)"));
    }

    @Test
    void aRefusedBatchWaitsIsLoggedOnceAndIsCountedLostOnlyAtTheStop() throws Exception {
        kit.send("[[event:83]];A,B,,1").ticks(1);
        try (Connection c = DriverManager.getConnection("jdbc:sqlite:" + db()); Statement s = c.createStatement()) {
            s.executeUpdate("DROP TABLE mail");
        }
        kit.send("[[event:83]];C,D,,1", "[[dbhookevent:501]];ann," + SALES + ",1,1");
        kit.ticks(3);
        List<String> note = kit.command("note " + SALES + " 1");
        assertTrue(note.get(0).startsWith("2 record(s) wait unwritten (") && note.get(0).contains("no such table: mail"),
                note.toString());
        assertEquals("note " + SALES + " 1: nothing recorded", note.get(1));
        List<String> stats = kit.command("stats");
        assertTrue(stats.get(1).startsWith("the database " + db() + " could not answer: ") , stats.toString());
        assertEquals(1, kit.taskletLog().stream().filter(l -> l.startsWith("could not write 2 record(s)")).count(),
                kit.taskletLog()::toString);

        kit.restart();
        assertTrue(kit.log().stream().anyMatch(l -> l.equals("audit: 2 record(s) could not be written before the stop and are lost")),
                kit.log()::toString);
        // the start makes the missing table again, and writing goes on
        kit.send("[[event:83]];E,F,,1");
        assertTrue(kit.answer("stats").contains("0 note access(es) of 0 note(s) by 0 user(s); 1 mail(s) from 1 sender(s)"),
                kit.answer("stats"));
    }

    @Test
    void aDatabaseFromANewerSchemaIsRefusedNotWrittenInto() throws Exception {
        kit.stop();
        try (Connection c = DriverManager.getConnection("jdbc:sqlite:" + db()); Statement s = c.createStatement()) {
            s.executeUpdate("PRAGMA user_version = 3");
        }
        TaskletKit again = TaskletKit.of(AuditTasklet::new).component(Map.of())
                .dataDirectory(kit.dataDirectory()).allowFailures();
        again.start();
        assertEquals("failed", again.state());
        assertTrue(again.failures().get(0).contains("has schema version 3; this audit writes 2"), again.failures()::toString);
        again.stop();
    }
}
