package com.orka.vela.platform;

import java.util.function.Consumer;
import org.osgi.framework.BundleContext;

/**
 * What the task manager's bundle runs beside the tasklet service: profile settings handed to
 * components through Configuration Admin, and the deploy folder. Both stay off the start path:
 * their threads do the work after the bundle's start has returned.
 */
public final class Platform {
    private final ProfileConfigurations configurations;
    private final DeployWatcher deploy;

    private Platform(ProfileConfigurations configurations, DeployWatcher deploy) {
        this.configurations = configurations;
        this.deploy = deploy;
    }

    /** Starts both; {@code log} writes one host-log line. Never throws. */
    public static Platform start(BundleContext context, Consumer<String> log) {
        ProfileConfigurations configurations = null;
        DeployWatcher deploy = null;
        try {
            configurations = ProfileConfigurations.start(context, log);
        } catch (RuntimeException | LinkageError e) {
            log.accept("Profile component settings are not applied: " + e);
        }
        try {
            deploy = DeployWatcher.start(context, log);
        } catch (RuntimeException | LinkageError e) {
            log.accept("The deploy folder is not watched: " + e);
        }
        return new Platform(configurations, deploy);
    }

    /** Stops the deploy folder's and the console's threads and lets go of Configuration Admin. */
    public void stop() {
        OsgiConsole.shutdown();
        if (deploy != null) {
            deploy.stop();
        }
        if (configurations != null) {
            configurations.stop();
        }
    }
}
