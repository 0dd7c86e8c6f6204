package com.orka.vela.fixture.kit;

import com.orka.vela.tasklet.Tasklet;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.ConfigurationPolicy;

/** Runs only with a configuration. */
@Component(name = "kitrequired", service = Tasklet.class, configurationPolicy = ConfigurationPolicy.REQUIRE)
public final class RequiredTasklet implements Tasklet {
    @Override
    public String name() {
        return "kitrequired";
    }
}
