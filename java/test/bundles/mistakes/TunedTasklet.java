package com.orka.vela.fixture.mistakes;

import com.orka.vela.tasklet.Tasklet;
import java.util.Map;
import java.util.TreeMap;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.Modified;

/** Takes new settings while it runs: "tuned" answers them and how often they came. */
@Component(name = "tuned", service = Tasklet.class)
public final class TunedTasklet implements Tasklet {
    private volatile String settings = "";
    private volatile int modified;

    @Activate
    void activate(Map<String, Object> properties) {
        settings = mine(properties);
    }

    @Modified
    void modified(Map<String, Object> properties) {
        settings = mine(properties);
        modified++;
    }

    private static String mine(Map<String, Object> properties) {
        Map<String, Object> shown = new TreeMap<>(properties);
        shown.keySet().removeIf(k -> k.startsWith("component.") || k.startsWith("service.") || k.startsWith("vela."));
        return shown.toString();
    }

    @Override
    public String name() {
        return "tuned";
    }

    @Override
    public String onCommand(String args) {
        return "settings " + settings + ", modified " + modified + " time(s)";
    }
}
