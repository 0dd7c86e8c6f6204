package com.orka.vela.task;

/** What the task manager needs of the host: its log and its two timers. Safe from any thread. */
interface HostBridge {
    /** Writes one line to the host log. */
    void log(String line);

    /** True once {@code seconds} have passed since the last true answer. */
    boolean secondsElapsed(int seconds);

    /** True once per day. */
    boolean dayElapsed();
}
