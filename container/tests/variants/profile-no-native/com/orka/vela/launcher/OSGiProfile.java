package com.orka.vela.launcher;

import fixture.Record;

/** A profile class that does not declare its log native. */
public class OSGiProfile {
    public OSGiProfile(String programDirectory, String dataDirectory, String profileName) {
        Record.start(dataDirectory, profileName);
        Record.line("profile");
    }

    public String getMQName() {
        return "VELA";
    }

    public void showProfileDescription() {
        Record.line("showProfileDescription");
    }
}
