package com.orka.vela.fixture.mistakes;

import com.orka.vela.tasklet.Tasklet;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.ConfigurationPolicy;

/** Runs only with a configuration, which the profile does not give. */
@Component(name = "configured", service = Tasklet.class, configurationPolicy = ConfigurationPolicy.REQUIRE)
public final class ConfiguredTasklet implements Tasklet {
    @Override
    public String name() {
        return "configured";
    }
}
