package com.orka.vela.launcher;

/**
 * A profile that cannot be used: a bad name, a missing or unreadable file, or a bad setting. Its
 * message is the one host-log line that says so. The container has the JVM describe the exception
 * on its error output, so it carries no stack trace and no cause unless the JVM runs with
 * {@code -Dvela.debug=true} (a line of the JVM options file): an admin who mistyped a profile name
 * needs the line, not the launcher's call stack.
 */
public final class ProfileException extends Exception {
    private static final long serialVersionUID = 1L;

    /** The system property that asks for stack traces. */
    public static final String DEBUG_PROPERTY = "vela.debug";

    public ProfileException(String message) {
        this(message, null);
    }

    public ProfileException(String message, Throwable cause) {
        super(message, debug() ? cause : null, false, debug());
    }

    static boolean debug() {
        return Boolean.parseBoolean(System.getProperty(DEBUG_PROPERTY));
    }
}
