package com.orka.vela.testkit;

/** Reads the queue text back out of a journal line: the JSON string "raw", which follows the fixed-form fields. */
final class JournalLines {
    private static final String KEY = ",\"raw\":\"";

    private JournalLines() {
    }

    /** The unescaped "raw" of one journal line; IllegalArgumentException when the line has none. */
    static String raw(String line) {
        // time, kind, id and status come first and cannot hold this key, so the first match is the field
        int at = line.indexOf(KEY);
        if (at < 0) {
            throw new IllegalArgumentException("not a journal line (no \"raw\"): " + line);
        }
        StringBuilder out = new StringBuilder();
        for (int i = at + KEY.length(); i < line.length(); i++) {
            char c = line.charAt(i);
            if (c == '"') {
                return out.toString();
            }
            if (c != '\\') {
                out.append(c);
                continue;
            }
            if (++i >= line.length()) {
                break;
            }
            char e = line.charAt(i);
            switch (e) {
                case '"', '\\', '/' -> out.append(e);
                case 'n' -> out.append('\n');
                case 'r' -> out.append('\r');
                case 't' -> out.append('\t');
                case 'b' -> out.append('\b');
                case 'f' -> out.append('\f');
                case 'u' -> {
                    if (i + 4 >= line.length()) {
                        throw new IllegalArgumentException("cut \\u escape in journal line: " + line);
                    }
                    out.append((char) Integer.parseInt(line.substring(i + 1, i + 5), 16));
                    i += 4;
                }
                default -> throw new IllegalArgumentException("bad escape \\" + e + " in journal line: " + line);
            }
        }
        throw new IllegalArgumentException("unterminated \"raw\" in journal line: " + line);
    }
}
