package com.orka.vela.task;

/** What the task manager needs of the host: its log and its two timers. Safe from any thread. */
interface HostBridge {
    /** Writes one line to the host log. */
    void log(String line);

    /**
     * Writes one line of a kind that texts from the queue can call up as often as they like;
     * {@code kind} is the line's fixed start. The container's log limits how many of a kind it
     * writes a second ({@link HostLog}).
     */
    default void logRepeated(String kind, String line) {
        log(line);
    }

    /** True once {@code seconds} have passed since the last true answer. */
    boolean secondsElapsed(int seconds);

    /** True once per day. */
    boolean dayElapsed();
}
