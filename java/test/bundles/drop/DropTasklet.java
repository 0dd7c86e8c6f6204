package com.orka.vela.fixture.drop;

import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import org.osgi.framework.BundleContext;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;

/**
 * A component tasklet for the deploy folder: every event 4 it receives is one line of
 * drop-events.txt in the data directory, with its bundle's version in front.
 */
@Component(service = Tasklet.class)
public final class DropTasklet implements Tasklet {
    private Path file;
    private String version;

    @Activate
    void activate(BundleContext context) {
        file = Path.of(context.getProperty("vela.data.dir"), "drop-events.txt");
        version = context.getBundle().getVersion().toString();
    }

    @Override
    public String name() {
        return "drop";
    }

    @Override
    public String description() {
        return "deploy fixture " + version;
    }

    @Override
    public Subscription subscription() {
        return Subscription.events(4);
    }

    @Override
    public void onEvent(HostEvent event) throws IOException {
        Files.writeString(file, version + " " + event.raw() + "\n", StandardCharsets.UTF_8,
                StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    }
}
