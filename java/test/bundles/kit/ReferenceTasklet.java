package com.orka.vela.fixture.kit;

import com.orka.vela.tasklet.Tasklet;
import java.util.function.Supplier;
import org.osgi.service.component.annotations.Component;
import org.osgi.service.component.annotations.Reference;
import org.osgi.service.component.annotations.ReferenceCardinality;

/** A mandatory field reference and an optional one bound through a method. */
@Component(name = "kitref", service = Tasklet.class)
public final class ReferenceTasklet implements Tasklet {
    @Reference
    Runnable greeter;

    private Supplier<?> extra;

    @Reference(cardinality = ReferenceCardinality.OPTIONAL)
    void setExtra(Supplier<?> extra) {
        this.extra = extra;
    }

    @Override
    public String name() {
        return "kitref";
    }

    @Override
    public String onCommand(String args) {
        greeter.run();
        return "extra=" + (extra == null ? "none" : extra.get());
    }
}
