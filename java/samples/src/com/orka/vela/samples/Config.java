package com.orka.vela.samples;

import com.orka.vela.tasklet.TaskletContext;

/** The samples' settings from framework properties: a missing or unusable value takes the default, and says so. */
final class Config {
    private Config() {
    }

    static long positiveLong(TaskletContext context, String key, long fallback) {
        String text = context.property(key);
        if (text == null || text.isBlank()) {
            return fallback;
        }
        try {
            long value = Long.parseLong(text.trim());
            if (value > 0) {
                return value;
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        context.log(key + " = " + text.trim() + " is not a positive number; using " + fallback);
        return fallback;
    }
}
