package com.orka.vela.audit;

/**
 * Texts from the queue as the audit's answers and log lines show them. Any process can put a text
 * on the queue, so an echoed path or sender must not end the line it is in or drive the terminal
 * that shows the host log: line breaks are written as \n and \r, tabs as \t, other C0 controls and
 * DEL as \xNN, C1 controls and the Unicode line separators as \\uNNNN, as the task manager writes
 * the queue texts it echoes.
 */
final class Shown {
    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private Shown() {
    }

    static String text(String text) {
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
