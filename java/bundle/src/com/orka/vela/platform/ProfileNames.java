package com.orka.vela.platform;

import java.io.IOException;
import java.nio.file.Path;
import java.util.function.Function;
import java.util.jar.JarFile;
import java.util.jar.Manifest;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleContext;
import org.osgi.framework.Constants;

/**
 * The symbolic names a deployed bundle may not take: those of the framework and of every bundle
 * the profile installed (the task manager, the services, the samples). A second bundle of the task
 * manager's name would be a second task manager; one of a service's name, a second service.
 */
final class ProfileNames {
    private ProfileNames() {
    }

    /** Why the jar may not be deployed, or null; a jar without a readable manifest is left to the installer. */
    static String refusal(BundleContext context, Path jar, Function<Bundle, Path> deployedFile) {
        String name = symbolicName(jar);
        if (name == null) {
            return null;
        }
        if (name.equals(Constants.SYSTEM_BUNDLE_SYMBOLICNAME)) {
            return name + " is the framework's name; a deployed bundle may not take it";
        }
        for (Bundle b : context.getBundles()) {
            if (name.equals(b.getSymbolicName()) && deployedFile.apply(b) == null) {
                return name + " is the name of the profile's bundle " + DeployWatcher.describe(b)
                        + "; a deployed bundle may not take it";
            }
        }
        return null;
    }

    /** The jar's Bundle-SymbolicName without its directives, or null. */
    static String symbolicName(Path jar) {
        try (JarFile file = new JarFile(jar.toFile(), false)) {
            Manifest m = file.getManifest();
            String header = m == null ? null : m.getMainAttributes().getValue(Constants.BUNDLE_SYMBOLICNAME);
            if (header == null) {
                return null;
            }
            int semicolon = header.indexOf(';');
            return (semicolon < 0 ? header : header.substring(0, semicolon)).strip();
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }
}
