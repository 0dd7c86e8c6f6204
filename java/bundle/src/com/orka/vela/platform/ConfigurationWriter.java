package com.orka.vela.platform;

import java.io.IOException;
import java.util.Map;
import java.util.function.Consumer;
import org.osgi.framework.InvalidSyntaxException;
import org.osgi.service.cm.Configuration;
import org.osgi.service.cm.ConfigurationAdmin;

/** The only class that touches Configuration Admin's API, loaded only once the service is there. */
final class ConfigurationWriter {
    private ConfigurationWriter() {
    }

    static void apply(Object service, Map<String, Map<String, String>> wanted, String origin, Consumer<String> log) {
        ConfigurationAdmin admin = (ConfigurationAdmin) service;
        try {
            Configuration[] old = admin.listConfigurations("(" + ProfileConfigurations.ORIGIN + "=*)");
            for (Configuration c : old == null ? new Configuration[0] : old) {
                if (!wanted.containsKey(c.getPid())) {
                    c.delete();
                }
            }
            for (Map.Entry<String, Map<String, String>> e : wanted.entrySet()) {
                // "?" binds the configuration to whichever bundle's component has this name
                Configuration c = admin.getConfiguration(e.getKey(), "?");
                c.updateIfDifferent(ProfileConfigurations.dictionary(e.getValue(), origin));
            }
            if (!wanted.isEmpty()) {
                log.accept("Profile settings for component(s) " + String.join(", ", wanted.keySet()));
            }
        } catch (IOException | InvalidSyntaxException e) {
            log.accept("Profile component settings could not be applied: " + e.getMessage());
        }
    }
}
