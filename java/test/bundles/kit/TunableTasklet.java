package com.orka.vela.fixture.kit;

import com.orka.vela.tasklet.Tasklet;
import java.util.Map;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.Modified;

/** Takes new settings in @Modified; answers them and how often they came. */
@Component(name = "kittunable", service = Tasklet.class)
public final class TunableTasklet implements Tasklet {
    private volatile Object limit;
    private volatile int modified;

    @Activate
    void activate(Map<String, Object> properties) {
        limit = properties.get("limit");
    }

    @Modified
    void changed(Map<String, Object> properties) {
        limit = properties.get("limit");
        modified++;
    }

    @Override
    public String name() {
        return "kittunable";
    }

    @Override
    public String onCommand(String args) {
        return "limit=" + limit + " modified=" + modified;
    }
}
