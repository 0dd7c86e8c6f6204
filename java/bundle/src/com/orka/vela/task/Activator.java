package com.orka.vela.task;

import com.orka.vela.platform.Platform;
import com.orka.vela.tasklet.Tasklet;
import org.osgi.framework.BundleActivator;
import org.osgi.framework.BundleContext;
import org.osgi.framework.ServiceReference;
import org.osgi.util.tracker.ServiceTracker;
import org.osgi.util.tracker.ServiceTrackerCustomizer;

/** Starts the tasklet service with the bundle and follows the Tasklet services of every bundle. */
public final class Activator implements BundleActivator {
    private ServiceTracker<Tasklet, Tasklet> tracker;
    private TaskletService service;
    private Platform platform;
    private ComponentWatch components;
    private ConfigFiles configFiles;

    @Override
    public void start(BundleContext context) {
        service = new TaskletService(ServerTaskManager.HOST, Settings.from(context::getProperty));
        ServerTaskManager.attach(service);
        TaskletService s = service;
        components = new ComponentWatch(context, ServerTaskManager.HOST::log, service.settings().dataDir());
        ComponentWatch watch = components;
        s.components(watch);
        tracker = new ServiceTracker<>(context, Tasklet.class, new ServiceTrackerCustomizer<>() {
            @Override
            public Tasklet addingService(ServiceReference<Tasklet> reference) {
                Tasklet tasklet = context.getService(reference);
                if (tasklet == null) {
                    // a component whose activation failed: the component runtime says why
                    watch.checkNow();
                    return null;
                }
                if (s.add(tasklet)) {
                    return tasklet;
                }
                context.ungetService(reference);
                return null;
            }

            @Override
            public void modifiedService(ServiceReference<Tasklet> reference, Tasklet tasklet) {
            }

            @Override
            public void removedService(ServiceReference<Tasklet> reference, Tasklet tasklet) {
                s.remove(tasklet);
                context.ungetService(reference);
            }
        });
        tracker.open();
        components.start();
        configFiles = new ConfigFiles(context, ServerTaskManager.HOST::log);
        configFiles.start();
        ServerTaskManager.HOST.log("Tasklet service started");
        platform = Platform.start(context, ServerTaskManager.HOST::log);
    }

    @Override
    public void stop(BundleContext context) {
        platform.stop();
        configFiles.stop();
        components.stop();
        tracker.close();
        ServerTaskManager.detach(service);
        service.dispose();
    }
}
