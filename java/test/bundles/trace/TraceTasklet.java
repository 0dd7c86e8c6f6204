package com.orka.vela.fixture.trace;

import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Map;
import org.osgi.framework.BundleContext;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.Deactivate;

/** A component tasklet that writes each call it gets to trace.txt in the data directory. */
@Component(name = "trace", service = Tasklet.class)
public final class TraceTasklet implements Tasklet {
    private Path trace;

    @Activate
    void activate(BundleContext context, Map<String, Object> properties) throws IOException {
        trace = Path.of(context.getProperty("vela.data.dir"), "trace.txt");
        write("activate greeting=" + properties.get("greeting"));
    }

    @Deactivate
    void deactivate() throws IOException {
        write("deactivate");
    }

    @Override
    public String name() {
        return "trace";
    }

    @Override
    public Subscription subscription() {
        return Subscription.events(47);
    }

    @Override
    public void start(TaskletContext context) throws IOException {
        write("start");
    }

    @Override
    public void onEvent(HostEvent event) throws IOException {
        write("event " + event.id() + " " + event.text("path"));
    }

    @Override
    public void stop() throws IOException {
        write("stop");
    }

    private synchronized void write(String line) throws IOException {
        Files.writeString(trace, line + "\n", StandardCharsets.UTF_8, StandardOpenOption.CREATE,
                StandardOpenOption.APPEND);
    }
}
