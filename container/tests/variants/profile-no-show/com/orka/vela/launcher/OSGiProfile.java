package com.orka.vela.launcher;

import fixture.Record;

/** A profile class without showProfileDescription. */
public class OSGiProfile {
    public OSGiProfile(String programDirectory, String dataDirectory, String profileName) {
        Record.start(dataDirectory, profileName);
        Record.line("profile");
    }

    public String getMQName() {
        return "VELA";
    }

    private native void addInLogMessageText(String text);
}
