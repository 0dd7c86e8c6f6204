package com.orka.vela.launcher;

/** A profile class without the constructor of three strings. */
public class OSGiProfile {
    public OSGiProfile(String programDirectory, String dataDirectory) {}

    public String getMQName() {
        return "VELA";
    }

    public void showProfileDescription() {}

    private native void addInLogMessageText(String text);
}
