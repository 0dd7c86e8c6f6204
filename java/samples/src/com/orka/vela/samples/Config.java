package com.orka.vela.samples;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * A sample's settings from its component properties (the profile's {@code component.NAME.KEY}
 * lines): a missing value takes the default, an unusable one takes it too and is reported when the
 * tasklet starts, since a component's activation has no log of its own.
 */
final class Config {
    private final Map<String, ?> properties;
    private final List<String> problems = new ArrayList<>();

    Config(Map<String, ?> properties) {
        this.properties = properties == null ? Map.of() : properties;
    }

    String text(String key, String fallback) {
        Object value = properties.get(key);
        return value == null || String.valueOf(value).isBlank() ? fallback : String.valueOf(value).trim();
    }

    /** A whole number from 1 to {@code max}; larger ones are taken as {@code max}. */
    long positive(String key, long fallback, long max) {
        String text = text(key, null);
        if (text == null) {
            return fallback;
        }
        try {
            long value = Long.parseLong(text);
            if (value > 0) {
                return Math.min(value, max);
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        problems.add(key + " = " + text + " is not a positive number; using " + fallback);
        return fallback;
    }

    List<String> problems() {
        return List.copyOf(problems);
    }
}
