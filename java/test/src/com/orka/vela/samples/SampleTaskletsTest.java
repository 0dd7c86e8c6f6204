package com.orka.vela.samples;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.testkit.TaskletKit;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

class SampleTaskletsTest {
    static final String TIME = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z";

    @Nested
    class Journal {
        @RegisterExtension
        final TaskletKit kit = TaskletKit.of(JournalTasklet::new)
                .component(Map.of("file", "logs/j.jsonl", "rotate.bytes", "2000", "keep", "2"));

        @Test
        void writesOneEscapedJsonLinePerEventWithFixedWidthTimes() throws Exception {
            kit.send("[[event:83]];\"S\" <s@x>,T1**T2,,1",
                    "[[dbhookevent:500]];a\\b\tc,P,ffffffff,0",
                    "[[event:9]];\u0001\u2028",
                    "not an event: a command for nobody");

            List<String> written = Files.readAllLines(kit.dataDirectory().resolve("logs/j.jsonl"));
            Pattern frame = Pattern.compile("^\\{\"time\":\"" + TIME + "\",(.*),\"received\":\"" + TIME + "\"}$");
            List<String> lines = written.stream().map(l -> {
                var m = frame.matcher(l);
                assertTrue(m.matches(), l);
                return "{" + m.group(1) + "}";
            }).toList();
            assertEquals(List.of(
                    "{\"kind\":\"event\",\"id\":83,\"status\":\"parsed\",\"raw\":\"[[event:83]];\\\"S\\\" <s@x>,T1**T2,,1\","
                            + "\"fields\":[{\"name\":\"from\",\"value\":\"\\\"S\\\" <s@x>\"},"
                            + "{\"name\":\"sendTo\",\"value\":[\"T1\",\"T2\"]},{\"name\":\"copyTo\",\"value\":[]},"
                            + "{\"name\":\"arg2\",\"value\":1}]}",
                    "{\"kind\":\"dbhook\",\"id\":500,\"status\":\"parsed\",\"raw\":\"[[dbhookevent:500]];a\\\\b\\tc,P,ffffffff,0\","
                            + "\"fields\":[{\"name\":\"text\",\"value\":\"a\\\\b\\tc\"},{\"name\":\"path\",\"value\":\"P\"},"
                            + "{\"name\":\"noteId\",\"value\":4294967295},{\"name\":\"flags\",\"value\":0}]}",
                    "{\"kind\":\"event\",\"id\":9,\"status\":\"unknown_event\",\"raw\":\"[[event:9]];\\u0001\\u2028\",\"fields\":[]}"),
                    lines);
            assertEquals("3 line(s) written to " + kit.dataDirectory().resolve("logs/j.jsonl"), kit.answer(""));
        }

        @Test
        void rotatesAtTheLimitKeepingTheConfiguredNumberOfOldFiles() throws Exception {
            // one burst: written in few writes, and still rotated line by line
            kit.send(java.util.stream.IntStream.range(0, 40)
                    .mapToObj(i -> "[[event:47]];C:\\srv\\data\\sales," + i + ",3").toArray(String[]::new));
            Path current = kit.dataDirectory().resolve("logs/j.jsonl");
            List<Path> oldestFirst = List.of(Path.of(current + ".2"), Path.of(current + ".1"), current);
            List<Integer> kept = new java.util.ArrayList<>();
            for (Path f : oldestFirst) {
                assertTrue(Files.size(f) > 0 && Files.size(f) <= 2000, f + " has " + Files.size(f) + " bytes");
                for (String l : Files.readAllLines(f)) {
                    var m = Pattern.compile("\"name\":\"noteId\",\"value\":(\\d+)").matcher(l);
                    assertTrue(m.find(), l);
                    kept.add(Integer.parseInt(m.group(1)));
                }
            }
            assertTrue(Files.notExists(Path.of(current + ".3")));
            // the files kept hold the newest lines, whole and in order, with none missing between them
            int first = 40 - kept.size();
            assertEquals(java.util.stream.IntStream.range(first, 40).boxed().toList(), kept);
            assertTrue(first > 0, "nothing was rotated away");
            assertTrue(kit.answer("").startsWith("40 line(s) written"), kit.answer(""));
        }

        @Test
        void aRotationThatCannotBeMadeLosesNoLineAndIsTriedAgain() throws Exception {
            Path current = kit.dataDirectory().resolve("logs/j.jsonl");
            // a non-empty directory where the oldest file is deleted: the delete is refused
            Path blocker = Path.of(current + ".2");
            Files.createDirectories(blocker);
            Files.writeString(blocker.resolve("x"), "x");
            kit.allowFailures();
            kit.send(java.util.stream.IntStream.range(0, 40)
                    .mapToObj(i -> "[[event:47]];C:\\srv\\data\\sales," + i + ",3").toArray(String[]::new));
            assertEquals(40, Files.readAllLines(current).size());
            assertTrue(kit.failures().size() >= 1 && kit.failures().size() < 40, kit.failures().toString());
            // once the obstacle is gone, the next rotation is made and writing goes on
            Files.delete(blocker.resolve("x"));
            Files.delete(blocker);
            kit.send(java.util.stream.IntStream.range(40, 80)
                    .mapToObj(i -> "[[event:47]];C:\\srv\\data\\sales," + i + ",3").toArray(String[]::new));
            assertTrue(Files.isRegularFile(Path.of(current + ".1")), "no rotation after the obstacle went");
            assertTrue(kit.answer("").startsWith("80 line(s) written"), kit.answer(""));
        }

        @Test
        void aRestartAppendsAndKeepsCountingTheFileSize() throws Exception {
            Path current = kit.dataDirectory().resolve("logs/j.jsonl");
            kit.send("[[event:47]];P,1,2");
            kit.restart();
            kit.send("[[event:47]];P,1,3");
            assertEquals(2, Files.readAllLines(current).size());
            kit.replayJournal(current);
            assertEquals(4, Files.readAllLines(current).size());
        }

        @Test
        void aLineCutByAKillIsEndedAndTheNextStartWritesOnANewLine() throws Exception {
            Path current = kit.dataDirectory().resolve("logs/j.jsonl");
            kit.send("[[event:47]];P,1,2");
            kit.stop();
            String cut = "{\"time\":\"2026-12-20T17";
            Files.writeString(current, cut, java.nio.file.StandardOpenOption.APPEND);
            kit.start();
            kit.send("[[event:47]];P,1,3");
            List<String> lines = Files.readAllLines(current);
            assertEquals(3, lines.size(), lines.toString());
            assertEquals(cut, lines.get(1));
            assertTrue(lines.get(2).startsWith("{\"time\":") && lines.get(2).contains("P,1,3"), lines.get(2));
        }
    }

    @Test
    void journalTimesHaveOneFixedWidth() {
        long[][] cases = {
            {0, 0}, {-1, 999_999_999}, {951_782_400, 1000}, {1_798_761_599, 999_999_000},
            {253_402_300_799L, 999_999_999}, {253_402_300_800L, 0}, {-62_167_219_201L, 5},
        };
        String[] expected = {
            "1970-01-01T00:00:00.000000Z", "1969-12-31T23:59:59.999999Z", "2000-02-29T00:00:00.000001Z",
            "2026-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999Z",
            "0000-01-01T00:00:00.000000Z",
        };
        IsoTime times = new IsoTime();
        for (int i = 0; i < cases.length; i++) {
            Utf8Line out = new Utf8Line();
            IsoTime.append(out, cases[i][0], (int) cases[i][1]);
            assertEquals(expected[i], out.toString());
            assertEquals(IsoTime.WIDTH, out.length());
            // the second time from the kept text of the second (none is kept for a clamped one)
            Utf8Line twice = new Utf8Line();
            times.appendTo(twice, cases[i][0], (int) cases[i][1]);
            times.appendTo(twice, cases[i][0], (int) cases[i][1]);
            assertEquals(expected[i] + expected[i], twice.toString());
        }
        Utf8Line later = new Utf8Line();
        times.appendTo(later, 1_798_761_599, 0);
        times.appendTo(later, 1_798_761_599, 123_456_789);
        times.appendTo(later, 1_798_761_600, 1_000);
        assertEquals("2026-12-31T23:59:59.000000Z2026-12-31T23:59:59.123456Z2027-01-01T00:00:00.000001Z",
                later.toString());
    }

    /** A journal string is the UTF-8 of its escaped text; a lone half of a surrogate pair becomes "?". */
    @Test
    void journalStringsAreEscapedUtf8() {
        String[][] cases = {
            {"plain", "\"plain\""}, {"a\"b\\c\n\r\t\u0001\u2028", "\"a\\\"b\\\\c\\n\\r\\t\\u0001\\u2028\""},
            {"\u00e9\u20ac\ud83d\ude00", "\"\u00e9\u20ac\ud83d\ude00\""},
            {"x\ud83d", "\"x?\""}, {"\ude00y", "\"?y\""}, {"\ud83d\ud83d\ude00", "\"?\ud83d\ude00\""},
        };
        for (String[] c : cases) {
            Utf8Line out = new Utf8Line();
            Json.string(out, c[0]);
            assertEquals(List.of(c[1]), List.of(new String(Arrays.copyOf(out.bytes(), out.length()),
                    StandardCharsets.UTF_8)), c[0]);
        }
        Utf8Line numbers = new Utf8Line();
        for (long n : new long[] {0, 7, -1, 4294967295L, Long.MAX_VALUE, Long.MIN_VALUE}) {
            numbers.number(n).ascii(' ');
        }
        assertEquals("0 7 -1 4294967295 9223372036854775807 -9223372036854775808 ", numbers.toString());
    }

    @Nested
    class Counter {
        @RegisterExtension
        final TaskletKit kit = TaskletKit.of(CounterTasklet::new).component(Map.of("ids", "3"));

        @Test
        void countsByKindAndId() {
            assertEquals("no events counted", kit.answer(""));
            kit.send("[[event:47]];P,1,2", "[[event:47]];P,1,2", "[[dbhookevent:501]];t,P,1,1", "[[event:x]]");
            assertEquals("4 event(s): dbhook 501: 1, event -1: 1, event 47: 2", kit.answer(""));
            assertEquals("counts cleared", kit.answer("RESET"));
            assertEquals("no events counted", kit.answer(""));
            assertEquals("usage: counter [reset]", kit.answer("bogus"));
        }

        @Test
        void anUnusableSettingIsReportedAndTheDefaultTaken() {
            TaskletKit bad = TaskletKit.of(CounterTasklet::new).component(Map.of("ids", "many"));
            bad.beforeEach(null);
            bad.afterEach(null);
            assertEquals(List.of("ids = many is not a positive number; using 256"), bad.taskletLog());
        }

        @Test
        void keepsABoundedNumberOfIdsWhateverTheQueueMakesUp() {
            for (int id = 1000; id < 1100; id++) {
                kit.send("[[event:" + id + "]];x");
            }
            kit.send("[[event:1000]];x");
            assertEquals("101 event(s): event 1000: 2, event 1001: 1, event 1002: 1, other ids: 97", kit.answer(""));
        }
    }
}
