package com.orka.vela.audit;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.orka.vela.launcher.OSGILauncher;
import com.orka.vela.launcher.Fixtures;
import com.orka.vela.launcher.OSGiProfile;
import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import org.osgi.framework.Bundle;
import org.osgi.framework.launch.Framework;

/**
 * The audit tasklet on the real framework with the default profile: the wrapped driver resolves,
 * its native library loads inside the framework (and again in a second framework, and in this
 * test's own class loader, which reads the rows), and the database outlives the framework.
 */
class AuditInFrameworkTest {
    @TempDir
    Path data;

    /** Runs the default profile's framework once and hands it the texts; the task manager's end waits for the tasklets. */
    void runOnce(List<String> texts) throws Exception {
        OSGiProfile profile = new OSGiProfile(Fixtures.required("vela.test.programDir").toString(), data.toString(), "");
        Framework fw = (Framework) OSGILauncher.launchOSGIFramework(profile);
        try {
            for (String name : List.of("org.xerial.sqlite-jdbc", "com.orka.vela.audit")) {
                Bundle b = Stream.of(fw.getBundleContext().getBundles())
                        .filter(x -> name.equals(x.getSymbolicName())).findFirst().orElseThrow();
                assertEquals(Bundle.ACTIVE, b.getState(), name);
            }
            Class<?> cls = OSGILauncher.loadClassFromBundle(fw, "com.orka.vela", "com.orka.vela.task.ServerTaskManager");
            Object manager = cls.getMethod("getInstance").invoke(null);
            Method processCommand = cls.getMethod("processCommand", String.class);
            for (String text : texts) {
                processCommand.invoke(manager, text);
            }
            cls.getMethod("dispose").invoke(manager);
        } finally {
            OSGILauncher.stopOSGIFramework();
        }
    }

    List<String> rows(String sql) throws Exception {
        return AuditRows.rows(data.resolve("vela-audit.db"), sql);
    }

    @Test
    @Timeout(120)
    void recordsInsideTheFrameworkAndKeepsItsDatabaseOverARestart() throws Exception {
        Fixtures.dataDirectory(data);
        runOnce(List.of("[[dbhookevent:501]];ann,C:\\srv\\data\\sales,32c,1",
                "[[event:83]];Jane Doe/Orka,Joe Bloggs/Orka,,2", "audit stats"));
        assertEquals(List.of("ann|open|812"), rows("SELECT who, action, note_id FROM note_access"));

        runOnce(List.of("[[dbhookevent:500]];bob,C:\\srv\\data\\sales,32c,3", "audit note C:\\srv\\data\\sales 812"));
        assertEquals(List.of("ann|open|812", "bob|update|812"), rows("SELECT who, action, note_id FROM note_access ORDER BY id"));
        assertEquals(List.of("Jane Doe/Orka|Joe Bloggs/Orka|1"), rows("SELECT sender, send_to, recipients FROM mail"));
        assertEquals(List.of("2"), rows("PRAGMA user_version"));
    }
}
