package com.orka.vela.audit;

import com.orka.vela.tasklet.Tasklet;
import org.osgi.framework.BundleActivator;
import org.osgi.framework.BundleContext;

/** Publishes the audit tasklet; the framework withdraws it when the bundle stops. */
public final class Activator implements BundleActivator {
    @Override
    public void start(BundleContext context) {
        context.registerService(Tasklet.class, new AuditTasklet(), null);
    }

    @Override
    public void stop(BundleContext context) {
    }
}
