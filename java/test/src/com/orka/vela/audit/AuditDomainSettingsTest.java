package com.orka.vela.audit;

import static com.orka.vela.audit.AuditRows.rows;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.testkit.TaskletKit;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The audit pointed at a domain database, without one running: settings that would leak the
 * password or never store are refused at the start; a database that cannot be reached leaves
 * every record in the spool. (With a real PostgreSQL: tests/e2e/test_domain.py.)
 */
class AuditDomainSettingsTest {
    @TempDir
    Path data;

    TaskletKit kit(String url, Map<String, String> more) {
        Map<String, String> settings = new HashMap<>(Map.of("url", url, "server", "alpha", "user", "audit"));
        settings.putAll(more);
        return TaskletKit.of(AuditTasklet::new).component(settings).dataDirectory(data).allowFailures();
    }

    String failure(String url, Map<String, String> more) {
        TaskletKit kit = kit(url, more);
        kit.start();
        assertEquals("failed", kit.state(), url);
        String f = kit.failures().get(0);
        kit.stop();
        return f;
    }

    Path passwordFile(String permissions) throws Exception {
        Path f = data.resolve("audit.password");
        Files.writeString(f, "s3cret\n");
        Files.setPosixFilePermissions(f, PosixFilePermissions.fromString(permissions));
        return f;
    }

    static int closedPort() throws Exception {
        try (ServerSocket s = new ServerSocket(0)) {
            return s.getLocalPort();
        }
    }

    @Test
    void settingsThatWouldLeakThePasswordOrNeverStoreAreRefused() throws Exception {
        String url = "jdbc:postgresql://127.0.0.1:" + closedPort() + "/audit";
        passwordFile("rw-r--r--");
        String[][] cases = {
            // url, password file, what the failure says
            {"mysql://db/audit", "", "component.audit.url = mysql://db/audit is neither sqlite: nor jdbc:postgresql://"},
            {url + "?password=s3cret", "", "may not carry a password"},
            {url, "audit.password", "audit.password is refused: others than its owner may use it (permissions rw-r--r--; make it 600)"},
            {url, "missing.password", "missing.password does not exist"},
        };
        for (String[] c : cases) {
            String f = failure(c[0], c[1].isEmpty() ? Map.of() : Map.of("password.file", c[1]));
            assertTrue(f.contains(c[2]), f);
            assertFalse(f.contains("s3cret"), f);
        }
    }

    @Test
    void whileTheDatabaseCannotBeReachedEveryRecordWaitsInTheSpool() throws Exception {
        passwordFile("rw-------");
        String url = "jdbc:postgresql://127.0.0.1:" + closedPort() + "/audit";
        TaskletKit kit = kit(url, Map.of("password.file", "audit.password", "batch", "2"));
        kit.start();
        assertEquals("running", kit.state(), kit.failures()::toString);
        kit.send("[[dbhookevent:501]];ann,C:\\srv\\data\\sales,32c,1", "[[event:47]];C:\\srv\\data\\sales,812,1",
                "[[dbhookevent:500]];bob,C:\\srv\\data\\sales,32c,3", "[[event:83]];Jane Doe/Orka,Joe Bloggs/Orka,,2");
        kit.ticks(2);
        List<String> answer = kit.command("note C:\\srv\\data\\sales 812");
        assertTrue(answer.get(0).startsWith("the domain database " + url + " is away since ")
                && answer.get(0).endsWith("; 3 record(s) wait for it; ask again when it is back"), answer::toString);
        kit.restart();
        kit.stop();
        Path spool = data.resolve("vela-audit.db");
        assertEquals(List.of("ann|alpha", "bob|alpha"), rows(spool, "SELECT who, server FROM note_access ORDER BY seq"));
        assertEquals(List.of("Jane Doe/Orka"), rows(spool, "SELECT sender FROM mail"));
        List<String> lines = kit.taskletLog();
        assertEquals(2, lines.stream().filter(l -> l.startsWith("the domain database " + url + " is away (")
                && l.endsWith("); records wait in the spool " + spool + " until it is back")).count(), lines::toString);
        assertTrue(lines.contains("3 record(s) wait in the spool " + spool + " for the domain database"), lines::toString);
        assertTrue(lines.stream().noneMatch(l -> l.contains("s3cret")), lines::toString);
    }
}
