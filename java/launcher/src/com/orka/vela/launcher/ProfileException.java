package com.orka.vela.launcher;

/** A profile that cannot be used: a bad name, a missing or unreadable file, or a bad setting. */
public final class ProfileException extends Exception {
    private static final long serialVersionUID = 1L;

    public ProfileException(String message) {
        super(message);
    }

    public ProfileException(String message, Throwable cause) {
        super(message, cause);
    }
}
