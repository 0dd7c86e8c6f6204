package com.orka.vela.platform;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The rules of the console's "osgi" command and of the profile's component settings. */
class PlatformRulesTest {
    @ParameterizedTest
    @ValueSource(strings = {"lb", "LB", "start 12", "stop 3", "update 0012", "headers 0", "Headers   7"})
    void theFrameworkCommandsPass(String line) {
        assertNull(OsgiConsole.check(line), line);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "''|Usage: osgi lb",
        "exec rm -rf /|unknown command exec",
        "new java.lang.ProcessBuilder|unknown command new",
        "lb; exec x|unknown command lb;",
        "start|Usage: osgi lb",
        "start 1 2|Usage: osgi lb",
        "lb -l|Usage: osgi lb",
        "headers $x|$x is not a bundle id",
        "start x|x is not a bundle id",
        "update com.orka.vela|com.orka.vela is not a bundle id",
        "stop -1|-1 is not a bundle id",
        "stop 1234567890123456789|1234567890123456789 is not a bundle id",
        "stop (exec x)|Usage: osgi lb",
        "update file:/tmp/x.jar|file:/tmp/x.jar is not a bundle id"})
    void anythingElseIsRefusedWithItsReason(String line, String reason) {
        String answer = OsgiConsole.check(line);
        assertTrue(answer != null && answer.contains(reason), line + " -> " + answer);
    }

    @ParameterizedTest
    @CsvSource({"stop 00, stop, 0", "update 04, update, 4", "START 0008, start, 8", "headers 000, headers, 0"})
    void theTargetIsReadAsANumberSoLeadingZerosNameTheSameBundle(String line, String verb, long id) {
        assertEquals(new OsgiConsole.Command(verb, id), OsgiConsole.parse(line));
        assertEquals(verb + " " + id, OsgiConsole.parse(line).text());
    }

    @Test
    void componentSettingsAreGroupedByComponentAndTheMalformedOnesSaySo(@TempDir Path dir) throws Exception {
        Path profile = dir.resolve("p.properties");
        Files.writeString(profile, """
                queue.name = VELA
                component.journal.file = j.jsonl
                component.journal.rotate.bytes =  64\s
                component.audit.keep.days = 90
                component.nokey = x
                component.. = x
                component.trailing. = x
                components.journal.file = not ours
                """);
        List<String> log = new ArrayList<>();
        Map<String, Map<String, String>> byName = ProfileConfigurations.read(profile.toString(), log::add);
        assertEquals(Map.of("journal", Map.of("file", "j.jsonl", "rotate.bytes", "64"),
                "audit", Map.of("keep.days", "90")), byName);
        assertEquals(3, log.size(), log.toString());
        assertTrue(log.stream().allMatch(l -> l.contains("is not component.NAME.KEY")), log.toString());
        assertEquals(Map.of(), ProfileConfigurations.read(dir.resolve("missing").toString(), log::add));
    }
}
