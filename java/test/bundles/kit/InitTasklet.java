package com.orka.vela.fixture.kit;

import com.orka.vela.tasklet.Tasklet;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.Deactivate;

/** Lifecycle methods with names of their own: found by the description, not by name. */
@Component(name = "kitinit", service = Tasklet.class, property = "fixed:Integer=7")
public final class InitTasklet implements Tasklet {
    public static final List<String> CALLS = new ArrayList<>();

    @Activate
    void init(Map<String, Object> properties) {
        CALLS.add("init " + new TreeMap<>(properties));
    }

    @Deactivate
    void shutdown(int reason) {
        CALLS.add("shutdown " + reason);
    }

    @Override
    public String name() {
        return "kitinit";
    }
}
