package com.orka.vela.event;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Locale;

/**
 * Writes the source of {@link Events} from the event table, {@link EventLayouts}: a constant per
 * event and, per event, its fields' names as constants and a typed reader for each. Run it after
 * changing the table ({@code java -cp ... com.orka.vela.event.EventsSource java/bundle/src}); the
 * test beside it fails while the file and the table disagree.
 */
public final class EventsSource {
    private EventsSource() {
    }

    public static void main(String[] args) throws IOException {
        Path file = Path.of(args[0], "com/orka/vela/event/Events.java");
        Files.writeString(file, text(), StandardCharsets.UTF_8);
        System.out.println("wrote " + file);
    }

    static String text() {
        StringBuilder b = new StringBuilder();
        b.append("""
                package com.orka.vela.event;

                import java.util.List;

                /**
                 * Every host event the event extension reports, by name, with its fields' names and a typed
                 * reader for each: {@code Subscription.events(Events.NOTE_OPENED)},
                 * {@code Events.NoteOpened.path(event)}. A misspelt name does not compile, where
                 * {@code event.text("paht")} answers null. Readers answer null (or the fallback) when the field
                 * is missing: a malformed, unknown or cut event. Made from the event table, {@link EventLayouts},
                 * by EventsSource in the tests, which also check that the two agree: change the table, then
                 * make this file again.
                 */
                public final class Events {
                    private Events() {
                    }
                """);
        for (int id : EventLayouts.hostEventIds()) {
            String name = EventLayouts.hostEventName(id);
            b.append("\n    /** ").append(id).append(": ").append(name).append(". */\n");
            b.append("    public static final int ").append(constant(name)).append(" = ").append(id).append(";\n");
        }
        for (int id : EventLayouts.hostEventIds()) {
            String name = EventLayouts.hostEventName(id);
            String type = typeName(name);
            List<FieldDef> fields = EventLayouts.hostEvent(id);
            b.append("\n    /** Event ").append(id).append(", ").append(name).append(": ")
                    .append(fields.isEmpty() ? "no fields" : String.join(", ",
                            fields.stream().map(f -> f.name() + " " + f.kind().name().toLowerCase(Locale.ROOT)).toList()))
                    .append(". */\n");
            b.append("    public static final class ").append(type).append(" {\n");
            b.append("        public static final int ID = ").append(id).append(";\n");
            for (FieldDef f : fields) {
                b.append("        public static final String ").append(constant(f.name())).append(" = \"").append(f.name())
                        .append("\";\n");
            }
            b.append("\n        private ").append(type).append("() {\n        }\n");
            for (FieldDef f : fields) {
                String method = method(f.name());
                String key = constant(f.name());
                b.append('\n');
                switch (f.kind()) {
                    case TEXT -> b.append("        public static String ").append(method).append("(Event event) {\n")
                            .append("            return event.text(").append(key).append(");\n");
                    case LIST -> b.append("        public static List<String> ").append(method).append("(Event event) {\n")
                            .append("            return event.list(").append(key).append(");\n");
                    case NUMBER, HEX -> b.append("        public static long ").append(method)
                            .append("(Event event, long fallback) {\n")
                            .append("            return event.number(").append(key).append(", fallback);\n");
                    case BOOL -> b.append("        public static Boolean ").append(method).append("(Event event) {\n")
                            .append("            return event.field(").append(key)
                            .append(").map(f -> f.value() instanceof Boolean v ? v : null).orElse(null);\n");
                    default -> throw new IllegalStateException("no reader for " + f.kind());
                }
                b.append("        }\n");
            }
            b.append("    }\n");
        }
        b.append("}\n");
        return b.toString();
    }

    /** "note opened" and "arg1.3" as constants: NOTE_OPENED, ARG1_3; "noteId" as NOTE_ID. */
    static String constant(String words) {
        return words.replaceAll("([a-z0-9])([A-Z])", "$1_$2").replaceAll("[^A-Za-z0-9]+", "_").toUpperCase(Locale.ROOT);
    }

    /** "note opened" as NoteOpened. */
    static String typeName(String words) {
        StringBuilder b = new StringBuilder();
        for (String w : words.split("[^A-Za-z0-9]+")) {
            if (!w.isEmpty()) {
                b.append(Character.toUpperCase(w.charAt(0))).append(w.substring(1));
            }
        }
        return b.toString();
    }

    /** "arg1.3" as arg1_3; other names as they are. */
    static String method(String field) {
        return field.replace('.', '_');
    }
}
