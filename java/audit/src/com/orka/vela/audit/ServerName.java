package com.orka.vela.audit;

import java.io.IOException;
import java.net.InetAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;

/**
 * The name the audit stores with every row: the profile's setting, else the host's ServerName
 * (host.ini in the data directory), else the machine's host name. Servers of a domain need
 * names of their own: rows are told apart by name and sequence number.
 */
final class ServerName {
    static final String HOST_SETTING = "servername";
    static final int MAX_LENGTH = 255;

    private ServerName() {
    }

    static String of(String setting, Path dataDirectory) {
        String name = setting;
        if (blank(name)) {
            name = fromHostIni(dataDirectory.resolve("host.ini"));
        }
        if (blank(name)) {
            try {
                name = InetAddress.getLocalHost().getHostName();
            } catch (IOException e) {
                name = "localhost";
            }
        }
        return name.trim();
    }

    /** A name the rows and the log lines can carry: printable, at most 255 characters. */
    static String problem(String name) {
        if (name.length() > MAX_LENGTH) {
            return "the server name is longer than " + MAX_LENGTH + " characters";
        }
        return name.codePoints().allMatch(c -> c >= 0x20 && !Character.isISOControl(c) && c != 0x2028 && c != 0x2029)
                ? null : "the server name holds control characters";
    }

    private static boolean blank(String s) {
        return s == null || s.isBlank();
    }

    /** host.ini's NAME=value lines; names are case-blind, # begins a comment line. */
    private static String fromHostIni(Path ini) {
        try {
            for (String line : Files.readAllLines(ini, StandardCharsets.UTF_8)) {
                String l = line.strip();
                int eq = l.indexOf('=');
                if (!l.startsWith("#") && eq > 0 && l.substring(0, eq).strip().toLowerCase(Locale.ROOT).equals(HOST_SETTING)) {
                    return l.substring(eq + 1).strip();
                }
            }
        } catch (IOException | RuntimeException e) {
            // no host.ini, or one that is no text: the machine's name then
        }
        return null;
    }
}
