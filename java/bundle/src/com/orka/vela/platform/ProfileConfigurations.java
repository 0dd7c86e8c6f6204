package com.orka.vela.platform;

import java.io.IOException;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Dictionary;
import java.util.Hashtable;
import java.util.Map;
import java.util.Properties;
import java.util.TreeMap;
import java.util.function.Consumer;
import org.osgi.framework.BundleContext;
import org.osgi.framework.ServiceReference;
import org.osgi.util.tracker.ServiceTracker;

/**
 * Profile entries {@code component.NAME.KEY = VALUE} become the configuration with PID NAME in
 * Configuration Admin, so the Declarative Services runtime hands them to component NAME as
 * component properties (its activate method's map or property type). NAME has no dots; KEY may.
 * The configurations are set when Configuration Admin appears and again on every start, so an
 * edited profile takes effect on the container's next start, and a removed entry is gone then.
 */
final class ProfileConfigurations {
    static final String PREFIX = "component.";
    /** Marks the configurations this class made, so stale ones from a kept storage are deleted. */
    static final String ORIGIN = "vela.profile.origin";
    private static final String CM = "org.osgi.service.cm.ConfigurationAdmin";

    private final ServiceTracker<Object, Object> tracker;

    private ProfileConfigurations(ServiceTracker<Object, Object> tracker) {
        this.tracker = tracker;
    }

    static ProfileConfigurations start(BundleContext context, Consumer<String> log) {
        Map<String, Map<String, String>> wanted = read(context.getProperty("vela.profile.file"), log);
        ServiceTracker<Object, Object> tracker = new ServiceTracker<>(context, CM, null) {
            @Override
            public Object addingService(ServiceReference<Object> reference) {
                Object admin = context.getService(reference);
                try {
                    ConfigurationWriter.apply(admin, wanted, context.getProperty("vela.profile.file"), log);
                } catch (LinkageError | RuntimeException e) {
                    // Configuration Admin's API is not wired to this bundle (its import is optional)
                    log.accept("Profile component settings could not be applied: " + e);
                }
                return admin;
            }
        };
        tracker.open();
        return new ProfileConfigurations(tracker);
    }

    void stop() {
        tracker.close();
    }

    /** The profile's component entries by component name; an unreadable file gives none. */
    static Map<String, Map<String, String>> read(String file, Consumer<String> log) {
        Map<String, Map<String, String>> byName = new TreeMap<>();
        if (file == null) {
            return byName;
        }
        Properties p = new Properties();
        try (Reader r = Files.newBufferedReader(Path.of(file), StandardCharsets.UTF_8)) {
            p.load(r);
        } catch (IOException | IllegalArgumentException e) {
            log.accept("Profile " + file + ": component settings not read: " + e.getMessage());
            return byName;
        }
        for (String key : p.stringPropertyNames()) {
            if (!key.startsWith(PREFIX)) {
                continue;
            }
            String rest = key.substring(PREFIX.length());
            int dot = rest.indexOf('.');
            if (dot <= 0 || dot == rest.length() - 1) {
                log.accept("Profile " + file + ": " + key + " is not component.NAME.KEY; passed over");
                continue;
            }
            byName.computeIfAbsent(rest.substring(0, dot), n -> new TreeMap<>())
                    .put(rest.substring(dot + 1), p.getProperty(key).strip());
        }
        return byName;
    }

    static Dictionary<String, Object> dictionary(Map<String, String> entries, String origin) {
        Hashtable<String, Object> d = new Hashtable<>(entries);
        d.put(ORIGIN, origin);
        return d;
    }
}
