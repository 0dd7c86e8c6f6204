package com.orka.vela.samples;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.event.EventParser;
import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.TaskletContext;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class SampleTaskletsTest {
    @TempDir
    Path data;

    TaskletContext context(Map<String, String> properties) {
        return new TaskletContext() {
            @Override
            public void log(String line) {
            }

            @Override
            public Path programDirectory() {
                return data;
            }

            @Override
            public Path dataDirectory() {
                return data;
            }

            @Override
            public String property(String key) {
                return properties.get(key);
            }
        };
    }

    static HostEvent event(String text) {
        return (HostEvent) EventParser.parse(text).orElseThrow();
    }

    static HookEvent hook(String text) {
        return (HookEvent) EventParser.parse(text).orElseThrow();
    }

    @Test
    void theJournalWritesOneEscapedJsonLinePerEvent() throws Exception {
        JournalTasklet journal = new JournalTasklet();
        journal.start(context(Map.of("vela.journal.file", "logs/j.jsonl")));
        journal.onEvent(event("[[event:83]];\"S\" <s@x>,T1**T2,,1"));
        journal.onHookEvent(hook("[[dbhookevent:500]];a\\b\tc,P,ffffffff,0"));
        journal.onEvent(event("[[event:9]];\u0001"));
        journal.stop();

        List<String> written = Files.readAllLines(data.resolve("logs/j.jsonl"));
        assertTrue(written.stream().allMatch(l -> l.matches(".*,\"received\":\"[0-9T:.Z-]+\"}")), written::toString);
        List<String> lines = written.stream()
                .map(l -> l.replaceFirst("^\\{\"time\":\"[0-9T:.Z-]+\",", "{")
                        .replaceFirst(",\"received\":\"[0-9T:.Z-]+\"}$", "}")).toList();
        assertEquals(List.of(
                "{\"kind\":\"event\",\"id\":83,\"status\":\"parsed\",\"raw\":\"[[event:83]];\\\"S\\\" <s@x>,T1**T2,,1\","
                        + "\"fields\":[{\"name\":\"from\",\"value\":\"\\\"S\\\" <s@x>\"},"
                        + "{\"name\":\"sendTo\",\"value\":[\"T1\",\"T2\"]},{\"name\":\"copyTo\",\"value\":[]},"
                        + "{\"name\":\"arg2\",\"value\":1}]}",
                "{\"kind\":\"dbhook\",\"id\":500,\"status\":\"parsed\",\"raw\":\"[[dbhookevent:500]];a\\\\b\\tc,P,ffffffff,0\","
                        + "\"fields\":[{\"name\":\"text\",\"value\":\"a\\\\b\\tc\"},{\"name\":\"path\",\"value\":\"P\"},"
                        + "{\"name\":\"noteId\",\"value\":4294967295},{\"name\":\"flags\",\"value\":0}]}",
                "{\"kind\":\"event\",\"id\":9,\"status\":\"unknown_event\",\"raw\":\"[[event:9]];\\u0001\",\"fields\":[]}"),
                lines);
    }

    @Test
    void theCounterCountsByKindAndId() {
        CounterTasklet counter = new CounterTasklet();
        assertEquals("no events counted", counter.onCommand(""));
        counter.onEvent(event("[[event:47]];P,1,2"));
        counter.onEvent(event("[[event:47]];P,1,2"));
        counter.onHookEvent(hook("[[dbhookevent:501]];t,P,1,1"));
        assertEquals("3 event(s): dbhook 501: 1, event 47: 2", counter.onCommand(""));
        assertEquals("counts cleared", counter.onCommand("RESET"));
        assertEquals("no events counted", counter.onCommand(""));
    }
}
