package com.orka.vela.samples;

import com.orka.vela.tasklet.Tasklet;
import org.osgi.framework.BundleActivator;
import org.osgi.framework.BundleContext;

/** Publishes the sample tasklets; the framework withdraws them when the bundle stops. */
public final class Activator implements BundleActivator {
    @Override
    public void start(BundleContext context) {
        context.registerService(Tasklet.class, new JournalTasklet(), null);
        context.registerService(Tasklet.class, new CounterTasklet(), null);
    }

    @Override
    public void stop(BundleContext context) {
    }
}
