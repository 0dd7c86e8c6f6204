package com.orka.vela.event;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.event.pool.EventPool;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;

import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class EventParserTest {

    /** The fields as "name=value" joined with "; ", lists shown as [a, b]. */
    static String render(Event e) {
        return e.fields().stream().map(f -> f.name() + "=" + f.value()).collect(Collectors.joining("; "));
    }

    static Event parse(String text) {
        return EventParser.parse(text).orElseThrow();
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', quoteCharacter = '\'', textBlock = """
        # text                                        | status    | id  | fields
        [[event:47]];C:\\srv\\data\\sales,812,-1      | PARSED    | 47  | path=C:\\srv\\data\\sales; noteId=812; arg1=-1
        [[event:102]];C:\\a,b,812,3                   | PARSED    | 102 | path=C:\\a,b; noteId=812; arg1=3
        [[event:1]];x,y,,z                            | PARSED    | 1   | path=x,y,,z
        [[event:12]];C:\\x,y,5,abc,1,2,3,4            | PARSED    | 12  | path=C:\\x,y; arg1=5; arg2=abc; arg3.1=1; arg3.2=2; arg3.3=3; arg3.4=4
        [[event:12]];P,5,,0,0,0,0                     | PARSED    | 12  | path=P; arg1=5; arg2=; arg3.1=0; arg3.2=0; arg3.3=0; arg3.4=0
        [[event:10]];P,0,0,0,0,65535                  | PARSED    | 10  | path=P; arg1.1=0; arg1.2=0; arg1.3=0; arg1.4=0; arg2=65535
        [[event:226]];9,P,418,abc,0                   | PARSED    | 226 | arg0=9; path=P; noteId=418; arg2=abc; arg3=0
        [[event:50]];V,,3,4                           | PARSED    | 50  | viewDbPath=V; dataDbPath=; arg2=3; arg3=4
        [[event:54]];,                                | PARSED    | 54  | arg0=; arg1=
        [[event:54]];a,b,c                            | AMBIGUOUS | 54  | arg0=a; arg1=b,c
        [[event:83]];S,T1**T2**T3,,1                  | PARSED    | 83  | from=S; sendTo=[T1, T2, T3]; copyTo=[]; arg2=1
        [[event:83]];S,T1,C1**C2,0                    | PARSED    | 83  | from=S; sendTo=[T1]; copyTo=[C1, C2]; arg2=0
        [[event:3]];abc,12,true                       | PARSED    | 3   | arg0=abc; arg1=12; arg2=true
        [[event:3]];a,b,12,false                      | PARSED    | 3   | arg0=a,b; arg1=12; arg2=false
        [[event:69]];                                 | PARSED    | 69  | ''
        [[event:69]];x                                | MALFORMED | 69  | ''
        [[event:47]];P,x,3                            | MALFORMED | 47  | ''
        [[event:227]];99999999999                     | MALFORMED | 227 | ''
        [[event:3]];abc,12,yes                        | MALFORMED | 3   | ''
        [[event:9]];x,y                               | UNKNOWN_EVENT | 9 | ''
        [[event:]];x                                  | MALFORMED | -1  | ''
        [[event:47]]P,1,2                             | MALFORMED | -1  | ''
        [[event:4a]];x                                | MALFORMED | -1  | ''
        [[event:47                                    | MALFORMED | -1  | ''
        [[dbhookevent:501]];hello,C:\\d,ff,1          | PARSED    | 501 | text=hello; path=C:\\d; noteId=255; flags=1
        [[dbhookevent:500]];,P,ffffffff,0             | PARSED    | 500 | text=; path=P; noteId=4294967295; flags=0
        [[dbhookevent:501]];t,C:\\a,b,ff,1            | AMBIGUOUS | 501 | text=t; path=C:\\a,b; noteId=255; flags=1
        [[dbhookevent:501]];t,P,xyz,1                 | MALFORMED | 501 | ''
        [[dbhookevent:502]];t,P,1,1                   | UNKNOWN_EVENT | 502 | ''
        """)
    void readsEachEventByItsLayout(String text, ParseStatus status, int id, String fields) {
        Event e = parse(text);
        assertEquals(status, e.status());
        assertEquals(id, e.id());
        assertEquals(fields, render(e));
        assertEquals(text, e.raw());
        assertEquals(text.startsWith("[[dbhook") ? HookEvent.class : HostEvent.class, e.getClass());
    }

    @ParameterizedTest
    @ValueSource(strings = {"help", "show status ", "", "[[other:1]];x", " [[event:47]];P,1,2", "[[Event:47]];P,1,2"})
    void textsWithoutAnEnvelopeAreCommands(String text) {
        assertTrue(EventParser.parse(text).isEmpty());
    }

    @Test
    void hookEventsOfferTheirFieldsAsNumbers() {
        HookEvent e = (HookEvent) parse("[[dbhookevent:501]];hello,C:\\d,1f,8");
        assertEquals(List.of("hello", "C:\\d", 31L, 8), List.of(e.hookText(), e.path(), e.noteId(), e.flags()));
        HookEvent bad = (HookEvent) parse("[[dbhookevent:501]];");
        assertEquals(List.of(-1L, -1), List.of(bad.noteId(), bad.flags()));
    }

    @Test
    void aLineCutAtTheReadLimitKeepsWhatCanBeRead() {
        String head = "[[event:47]];C:\\data\\a,b\\";
        String cut = head + "x".repeat(EventParser.READ_LIMIT - head.length());
        Event path = parse(cut);
        assertEquals(ParseStatus.TRUNCATED, path.status());
        assertEquals("path=" + cut.substring("[[event:47]];".length()), render(path));

        String numbers = "[[event:47]];" + "p".repeat(EventParser.READ_LIMIT - 19) + ",812,1";
        Event whole = parse(numbers.substring(0, EventParser.READ_LIMIT));
        assertEquals(ParseStatus.TRUNCATED, whole.status());
        assertEquals("noteId=812; arg1=1", render(whole).replaceFirst("^path=p+; ", ""));

        String mail = "[[event:83]];S,T1**T2**" + "t".repeat(600);
        Event list = parse(mail.substring(0, EventParser.READ_LIMIT));
        assertEquals(ParseStatus.TRUNCATED, list.status());
        assertEquals(List.of("T1", "T2"), list.list("sendTo").subList(0, 2));
    }

    /**
     * Texts as the container decodes the bytes it read: a whole message is never marked truncated,
     * one cut at the read limit always is, wherever the cut falls.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', textBlock = """
        # case                                                  | payload                      | status
        212 bytes, 200 of them invalid (one U+FFFD each)        | \uFFFD*200                    | PARSED
        412 bytes, 100 four-byte characters (surrogate pairs)   | \uD83D\uDE00*100              | PARSED
        510 bytes of two-byte characters                        | \u00E9*249                    | PARSED
        510 bytes of three-byte characters                      | x*3;\u20AC*165                 | PARSED
        511 bytes of ASCII, cut at the limit                    | x*499                        | TRUNCATED
        511 bytes, cut inside a two-byte character              | \u00E9*249;\uFFFD*1            | TRUNCATED
        511 bytes, cut inside a four-byte character             | \uD83D\uDE00*124;\uFFFD*3      | TRUNCATED
        """)
    void theReadLimitCountsBytesAsTheContainerDecodedThem(String what, String payload, ParseStatus status) {
        StringBuilder text = new StringBuilder("[[event:4]];");
        for (String run : payload.split(";")) {
            int star = run.lastIndexOf('*');
            text.append(run.substring(0, star).repeat(Integer.parseInt(run.substring(star + 1))));
        }
        assertEquals(status, parse(text.toString()).status());
    }

    @Test
    void everyRegisteredEventHasALayout() {
        List<Integer> registered = List.of(1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 23, 24, 47, 50, 54, 59, 63, 64, 69,
                70, 75, 83, 90, 102, 121, 124, 127, 128, 129, 130, 131, 136, 137, 138, 139, 140, 144, 164, 170, 209,
                223, 224, 225, 226, 227, 244, 251, 252, 256, 257);
        assertEquals(registered, EventLayouts.hostEventIds());
    }

    /**
     * One pool's objects, filled again text after text, read every text as a fresh event does: a
     * longer or cut event before leaves nothing behind, and the views agree with the fields. The
     * texts come as strings, then as batches placed in the pool, read where they lie (the batch's
     * own array overwritten right after), with the characters read one by one as the journal does.
     */
    @Test
    void aReusedEventReadsAsANewOne() {
        List<String> texts = List.of("[[event:12]];C:\\x,y,5,abc,1,2,3,4", "[[event:47]];P,812,1",
                "[[event:83]];S,T1**T2**T3,,1", "[[event:47]];P,x,3", "[[event:3]];a,b,12,false",
                "[[event:9]];x,y", "[[event:47", "[[event:54]];a,b,c", "[[event:69]];",
                "[[event:83]];S,T1**T2**" + "t".repeat(600).substring(0, EventParser.READ_LIMIT - 23),
                "[[dbhookevent:501]];t,C:\\a,b,ff,1", "[[dbhookevent:500]];,P,ffffffff,0",
                "[[dbhookevent:501]];t,P,xyz,1", "[[event:226]];9,P,418,abc,0",
                "[[event:47]];C:\\caf\u00e9 \u00ff,812,1", "[[event:47]];" + "p".repeat(5000) + ",1,2",
                "[[event:47]];short,3,4", "[[event:47]];-7,2147483648,-2147483648", "[[event:4711]];x");
        EventPool pool = new EventPool(4);
        Event previous = null;
        for (int round = 0; round < 3; round++) {
            for (String text : texts) {
                Event fresh = parse(text);
                Event reused;
                if (round == 0) {
                    reused = pool.read(text, fresh.receivedEpochNanos());
                } else {
                    byte[] batch = ("ab" + text).getBytes(StandardCharsets.ISO_8859_1);
                    int at = pool.place(batch, batch.length);
                    Arrays.fill(batch, (byte) ',');
                    reused = pool.readPlaced(at + 2, batch.length - 2, fresh.receivedEpochNanos());
                }
                StringBuilder chars = new StringBuilder();
                for (int i = 0; i < reused.rawLength(); i++) {
                    chars.append(reused.rawChar(i));
                }
                assertEquals(text, chars.toString());
                assertThrows(IndexOutOfBoundsException.class, () -> reused.rawChar(reused.rawLength()));
                // the bulk read of an ASCII run stops at the first character above it, wherever it starts
                byte[] into = new byte[reused.rawLength() + 3];
                for (int start : new int[] {0, reused.rawLength() / 2}) {
                    int stop = reused.rawAscii(start, reused.rawLength(), into, 3);
                    int want = start;
                    while (want < text.length() && text.charAt(want) < 0x80) {
                        want++;
                    }
                    assertEquals(want, stop, text);
                    assertEquals(text.substring(start, stop), new String(into, 3, stop - start, StandardCharsets.ISO_8859_1));
                }
                assertThrows(IndexOutOfBoundsException.class, () -> reused.rawAscii(0, reused.rawLength() + 1, into, 0));
                assertThrows(IndexOutOfBoundsException.class, () -> reused.rawAscii(0, reused.rawLength(), into, 4));
                assertEquals(fresh.toString(), reused.toString());
                assertEquals(List.of(fresh.raw(), fresh.payload(), fresh.received()),
                        List.of(reused.raw(), reused.payload(), reused.received()));
                for (int i = 0; i < reused.fieldCount(); i++) {
                    EventField f = fresh.fields().get(i);
                    assertEquals(f.name(), reused.fieldDef(i).name());
                    String wire = text.substring(reused.fieldStart(i), reused.fieldEnd(i));
                    switch (f.kind()) {
                        case TEXT -> assertEquals(f.value(), wire);
                        case LIST -> assertEquals(String.join("**", f.asList()), wire);
                        case BOOL -> assertEquals(f.asBool() ? 1 : 0, reused.fieldNumber(i));
                        case NUMBER, HEX -> assertEquals(f.asNumber(), reused.fieldNumber(i));
                    }
                }
                if (round >= 1 && reused.getClass() == HostEvent.class && previous != null) {
                    // the host events of this round are the one object given back after each
                    assertTrue(reused == previous, "the given-back event is filled again");
                }
                EventPool.hold(reused, 2);
                EventPool.done(reused);
                EventPool.done(reused);
                if (reused.getClass() == HostEvent.class) {
                    previous = reused;
                }
            }
        }
    }

    /** A batch of event texts placed in the pool, each event handed out to {@code calls} calls. */
    private static List<Event> placeBatch(EventPool pool, int pass, int calls) {
        byte[] batch = new byte[40_000];
        int n = 0;
        List<Event> events = new ArrayList<>();
        List<int[]> records = new ArrayList<>();
        while (n + 64 < batch.length) {
            byte[] text = ("[[event:47]];pass" + pass + "/" + records.size() + ",1,2").getBytes(StandardCharsets.ISO_8859_1);
            records.add(new int[] {n, text.length});
            System.arraycopy(text, 0, batch, n, text.length);
            n += text.length;
        }
        int at = pool.place(batch, n);
        for (int[] r : records) {
            Event e = pool.readPlaced(at + r[0], r[1], 1);
            EventPool.handOut(e, calls);
            events.add(e);
            EventPool.handedOver(e);
        }
        return events;
    }

    /**
     * A block of placed batches is written again only once every call of its events is over, however
     * the calls are counted off: a thread that took events of a block, let go of them (as before it
     * sleeps) and then takes more of the same block, one that still holds one event, and dropped
     * calls. Until then later batches go to other blocks, and those that are over are used again.
     */
    @Test
    void aBlockIsWrittenAgainOnlyOnceEveryCallOfItsEventsIsOver() {
        EventPool pool = new EventPool(1 << 16);
        EventPool.Taken fast = new EventPool.Taken();
        EventPool.Taken slow = new EventPool.Taken();
        List<Event> first = placeBatch(pool, 0, 2);
        byte[] firstBlock = pool.placed();
        Event kept = first.get(0);
        String keptText = kept.raw();
        // the fast thread takes its calls of the first batch in two goes, sleeping between them
        for (int i = 0; i < first.size(); i++) {
            fast.took(first.get(i));
            if (i == first.size() / 2) {
                fast.letGo();
            }
        }
        fast.letGo();
        // the slow one is past all but the first event; one call of another it drops
        for (int i = first.size() - 1; i >= 2; i--) {
            slow.took(first.get(i));
        }
        slow.letGo();
        EventPool.done(first.get(1));
        java.util.Set<byte[]> blocks = java.util.Collections.newSetFromMap(new java.util.IdentityHashMap<>());
        for (int pass = 1; pass <= 60; pass++) {
            List<Event> events = placeBatch(pool, pass, 1);
            if (pool.placed() != firstBlock) {
                blocks.add(pool.placed());
            } else {
                // batches go on into the first block until it is full, and then never while it is held
                assertTrue(blocks.isEmpty(), "the held block was used again in pass " + pass);
            }
            for (Event e : events) {
                fast.took(e);
            }
            fast.letGo();
            // the kept event's text begins the first block
            assertEquals(keptText, new String(firstBlock, 0, keptText.length(), StandardCharsets.ISO_8859_1),
                    "pass " + pass);
        }
        assertTrue(blocks.size() <= 3, blocks.size() + " blocks for 60 passes: those that were over were not used again");
        assertEquals(keptText, kept.raw());
        slow.took(kept);
        slow.letGo();
        boolean again = false;
        for (int pass = 61; pass <= 80 && !again; pass++) {
            List<Event> events = placeBatch(pool, pass, 1);
            again = pool.placed() == firstBlock;
            events.forEach(fast::took);
            fast.letGo();
        }
        assertTrue(again, "the first block is used again once every call is over");
    }

    @Test
    void manyCommasCostNoMoreThanAPass() {
        String commas = IntStream.range(0, 200).mapToObj(i -> "").collect(Collectors.joining(","));
        Event e = parse("[[event:224]];1," + commas + ",2," + commas + ",3");
        assertEquals(ParseStatus.AMBIGUOUS, e.status());
        assertEquals(6, e.fields().size());
    }
}
