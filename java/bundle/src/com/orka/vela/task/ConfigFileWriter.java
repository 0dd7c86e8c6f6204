package com.orka.vela.task;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Hashtable;
import java.util.List;
import java.util.Map;
import org.osgi.framework.InvalidSyntaxException;
import org.osgi.service.cm.Configuration;
import org.osgi.service.cm.ConfigurationAdmin;

/** The configuration files' only use of Configuration Admin's API, loaded once the service is there. */
final class ConfigFileWriter {
    private ConfigFileWriter() {
    }

    static void set(Object service, String pid, Map<String, String> entries, String mark, String file) throws IOException {
        Hashtable<String, Object> d = new Hashtable<>(entries);
        d.put(mark, file);
        // "?" binds the configuration to whichever bundle's component has this name
        ((ConfigurationAdmin) service).getConfiguration(pid, "?").updateIfDifferent(d);
    }

    static void revert(Object service, String pid, Map<String, String> profile, String profileMark, String profileFile)
            throws IOException {
        Configuration c = ((ConfigurationAdmin) service).getConfiguration(pid, "?");
        if (profile.isEmpty() || profileFile == null) {
            c.delete();
        } else {
            Hashtable<String, Object> d = new Hashtable<>(profile);
            d.put(profileMark, profileFile);
            c.update(d);
        }
    }

    /** The files named by configurations this made. */
    static List<String> marked(Object service, String mark) {
        List<String> files = new ArrayList<>();
        try {
            Configuration[] all = ((ConfigurationAdmin) service).listConfigurations("(" + mark + "=*)");
            for (Configuration c : all == null ? new Configuration[0] : all) {
                Object f = c.getProperties() == null ? null : c.getProperties().get(mark);
                if (f instanceof String s) {
                    files.add(s);
                }
            }
        } catch (IOException | InvalidSyntaxException e) {
            // nothing to reconcile with
        }
        return files;
    }
}
