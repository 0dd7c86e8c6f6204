package com.orka.vela.fixture.kit;

import com.orka.vela.tasklet.Tasklet;
import java.util.Arrays;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;

/** Settings through a component property type; a periodic run every 3 s, counted. */
@Component(name = "kittyped", service = Tasklet.class)
public final class TypedTasklet implements Tasklet {
    @interface Config {
        int limit() default 1000;

        String greeting_text() default "hi";

        String[] names() default {};

        boolean loud() default false;
    }

    private String seen;
    private int runs;

    @Activate
    void activate(Config config) {
        seen = "limit=" + config.limit() + " greeting.text=" + config.greeting_text() + " names="
                + Arrays.toString(config.names()) + " loud=" + config.loud();
    }

    @Override
    public String name() {
        return "kittyped";
    }

    @Override
    public int intervalSeconds() {
        return 3;
    }

    @Override
    public void run(String args) {
        runs++;
    }

    @Override
    public String onCommand(String args) {
        return seen + " runs=" + runs;
    }
}
