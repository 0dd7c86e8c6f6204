package com.orka.vela.platform;

import java.util.function.Consumer;
import org.osgi.framework.BundleContext;
import org.osgi.framework.ServiceRegistration;

/**
 * What the task manager's bundle runs beside the tasklet service: profile settings handed to
 * components through Configuration Admin, and the deploy folder. Both stay off the start path:
 * their threads do the work after the bundle's start has returned.
 */
public final class Platform {
    private final ProfileConfigurations configurations;
    private final DeployWatcher deploy;
    private final ServiceRegistration<?> converter;

    private Platform(ProfileConfigurations configurations, DeployWatcher deploy, ServiceRegistration<?> converter) {
        this.configurations = configurations;
        this.deploy = deploy;
        this.converter = converter;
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
            OsgiConsole.attach(deploy);
        } catch (RuntimeException | LinkageError e) {
            log.accept("The deploy folder is not watched: " + e);
        }
        ServiceRegistration<?> converter = null;
        try {
            converter = BundleConverter.register(context);
        } catch (LinkageError e) {
            // the command shell's API is not wired (its import is optional): no console to serve
        }
        return new Platform(configurations, deploy, converter);
    }

    /** Stops the deploy folder's and the console's threads and lets go of Configuration Admin. */
    public void stop() {
        OsgiConsole.shutdown();
        if (converter != null) {
            converter.unregister();
        }
        if (deploy != null) {
            deploy.stop();
        }
        if (configurations != null) {
            configurations.stop();
        }
    }
}
