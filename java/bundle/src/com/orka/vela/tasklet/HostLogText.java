package com.orka.vela.tasklet;

/**
 * Texts that anyone can choose (queue texts, file names, what a database gives back) as they may
 * appear in a host-log line: they must not be able to end the line they are in and start one that
 * looks like the host's own, nor drive the terminal that shows the log. The task manager escapes
 * the queue texts it echoes with this, and a tasklet that echoes such a text in an answer of
 * several lines escapes it with this too (the answer is split into log lines at its line breaks).
 */
public final class HostLogText {
    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private HostLogText() {
    }

    /**
     * The text with line breaks as \n and \r, tabs as \t, other C0 and DEL as \xNN, C1 and the
     * Unicode separators as \\uNNNN; null stays null.
     */
    public static String escaped(String text) {
        if (text == null) {
            return null;
        }
        int n = text.length();
        int i = 0;
        while (i < n && !control(text.charAt(i))) {
            i++;
        }
        if (i == n) {
            return text;
        }
        StringBuilder out = new StringBuilder(n + 16).append(text, 0, i);
        for (; i < n; i++) {
            char c = text.charAt(i);
            if (!control(c)) {
                out.append(c);
            } else if (c == '\n') {
                out.append("\\n");
            } else if (c == '\r') {
                out.append("\\r");
            } else if (c == '\t') {
                out.append("\\t");
            } else if (c < 0x80) {
                out.append("\\x").append(HEX[c >> 4]).append(HEX[c & 0xF]);
            } else {
                out.append("\\u").append(HEX[c >> 12]).append(HEX[c >> 8 & 0xF]).append(HEX[c >> 4 & 0xF])
                        .append(HEX[c & 0xF]);
            }
        }
        return out.toString();
    }

    private static boolean control(char c) {
        return c < 0x20 || c >= 0x7F && c <= 0x9F || c == '\u2028' || c == '\u2029';
    }
}
