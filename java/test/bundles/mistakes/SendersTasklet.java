package com.orka.vela.fixture.mistakes;

import com.orka.vela.tasklet.Tasklet;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;

/** Its activate method throws: the component never becomes a tasklet. */
@Component(name = "senders", service = Tasklet.class)
public final class SendersTasklet implements Tasklet {
    @Activate
    void activate() {
        throw new IllegalStateException("no mail database configured");
    }

    @Override
    public String name() {
        return "senders";
    }
}
