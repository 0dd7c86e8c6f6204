package com.orka.vela.fixture.mistakes;

import com.orka.vela.tasklet.Tasklet;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.Reference;
import org.osgi.service.event.EventAdmin;

/** Needs an EventAdmin, which no bundle of the profile provides. */
@Component(name = "notifier", service = Tasklet.class)
public final class NotifierTasklet implements Tasklet {
    @Reference
    EventAdmin events;

    @Override
    public String name() {
        return "notifier";
    }
}
