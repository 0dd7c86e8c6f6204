package com.orka.vela.task;

import com.orka.vela.tasklet.HostLogText;

/**
 * Texts from the queue as they may appear in a host-log line. Anyone can put a text on the queue,
 * so a text echoed back must not be able to end the line it is in and start one that looks like
 * the host's own: every control character is written as an escape. The rule is the tasklet API's
 * ({@link HostLogText}), so that tasklets echo texts the same way.
 */
final class LogText {
    private LogText() {
    }

    /** The text with line breaks as \n and \r, tabs as \t, other C0 and DEL as \xNN, C1 and the Unicode separators as \\uNNNN. */
    static String escaped(String text) {
        return HostLogText.escaped(text);
    }
}
