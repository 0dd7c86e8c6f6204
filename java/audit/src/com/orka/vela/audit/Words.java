package com.orka.vela.audit;

import java.util.ArrayList;
import java.util.List;

/**
 * The console's words: split at blanks, a word in double quotes may hold blanks, and inside quotes
 * \" and \\ stand for the quote and the backslash. So an admin quotes a name for the audit as
 * for the console's own commands ({@code audit mail "Jane Doe/Orka"}).
 */
final class Words {
    private Words() {
    }

    /** The words; null for a line whose quote does not end. */
    static List<String> split(String line) {
        List<String> words = new ArrayList<>();
        int i = 0;
        int n = line.length();
        while (i < n) {
            while (i < n && blank(line.charAt(i))) {
                i++;
            }
            if (i >= n) {
                break;
            }
            StringBuilder word = new StringBuilder();
            boolean quoted = false;
            for (; i < n; i++) {
                char c = line.charAt(i);
                if (quoted && c == '\\' && i + 1 < n && (line.charAt(i + 1) == '"' || line.charAt(i + 1) == '\\')) {
                    word.append(line.charAt(++i));
                } else if (c == '"') {
                    quoted = !quoted;
                } else if (!quoted && blank(c)) {
                    break;
                } else {
                    word.append(c);
                }
            }
            if (quoted) {
                return null;
            }
            words.add(word.toString());
        }
        return words;
    }

    /** A queue text, unlike a console line, may hold line breaks: they belong to the word they are in. */
    private static boolean blank(char c) {
        return c == ' ' || c == '\t';
    }
}
