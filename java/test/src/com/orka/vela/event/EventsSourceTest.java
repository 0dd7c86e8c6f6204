package com.orka.vela.event;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

class EventsSourceTest {
    @Test
    void theNamedEventsAreThoseOfTheEventTable() throws Exception {
        Path file = Path.of(System.getProperty("vela.test.sourceDir"), "bundle/src/com/orka/vela/event/Events.java");
        assertEquals(EventsSource.text(), Files.readString(file, StandardCharsets.UTF_8),
                "Events.java disagrees with the event table: make it again with com.orka.vela.event.EventsSource");
    }

    @Test
    void theReadersReadTheFieldsOfTheirEvent() {
        Event note = EventParser.parse("[[event:47]];C:\\a,b,812,3").orElseThrow();
        assertEquals("C:\\a,b", Events.NoteOpened.path(note));
        assertEquals(812, Events.NoteOpened.noteId(note, -1));
        Event mail = EventParser.parse("[[event:83]];Jane,Joe**Ann,,2").orElseThrow();
        assertEquals(List.of("Joe", "Ann"), Events.MailDeposited.sendTo(mail));
        assertEquals(Boolean.TRUE, Events.UserSessionStarted.arg2(EventParser.parse("[[event:3]];jdoe,12,true").orElseThrow()));
        // a cut or malformed event has no such field
        assertNull(Events.MailDeposited.from(EventParser.parse("[[event:83]];").orElseThrow()));
        assertEquals(-1, Events.NoteOpened.noteId(EventParser.parse("[[event:47]];x").orElseThrow(), -1));
    }
}
