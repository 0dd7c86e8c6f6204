package com.orka.vela.fixture.mistakes;

import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import java.nio.file.Files;
import java.nio.file.Path;
import org.osgi.framework.BundleContext;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;

/**
 * Event 4 "boom" throws; event 4 "block" holds its thread, ignoring interrupts, until the file
 * release-boom exists in the data directory.
 */
@Component(name = "boom", service = Tasklet.class)
public final class BoomTasklet implements Tasklet {
    private Path release;

    @Activate
    void activate(BundleContext context) {
        release = Path.of(context.getProperty("vela.data.dir"), "release-boom");
    }

    @Override
    public String name() {
        return "boom";
    }

    @Override
    public Subscription subscription() {
        return Subscription.events(4);
    }

    @Override
    public void onEvent(HostEvent event) {
        String text = event.text("arg0");
        if ("boom".equals(text)) {
            throw new IllegalArgumentException("boom");
        }
        if ("block".equals(text)) {
            while (!Files.exists(release)) {
                try {
                    Thread.sleep(50);
                } catch (InterruptedException e) {
                    // a handler that ignores its interrupt, as careless ones do
                }
            }
        }
    }

    @Override
    public String onCommand(String args) {
        return "boom: " + args;
    }
}
