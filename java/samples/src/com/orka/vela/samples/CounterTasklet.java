package com.orka.vela.samples;

import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Collectors;

/** Counts the events it receives by kind and id; "counter" shows the counts, "counter reset" clears them. */
public final class CounterTasklet implements Tasklet {
    private final Map<String, Long> counts = new TreeMap<>();
    private long total;

    @Override
    public String name() {
        return "counter";
    }

    @Override
    public String description() {
        return "counts events by id; counter [reset]";
    }

    @Override
    public Subscription subscription() {
        return Subscription.allEvents().andAllHooks();
    }

    @Override
    public void onEvent(HostEvent event) {
        count("event " + event.id());
    }

    @Override
    public void onHookEvent(HookEvent event) {
        count("dbhook " + event.id());
    }

    @Override
    public String onCommand(String args) {
        if (args.equalsIgnoreCase("reset")) {
            counts.clear();
            total = 0;
            return "counts cleared";
        }
        if (!args.isEmpty()) {
            return "usage: counter [reset]";
        }
        if (total == 0) {
            return "no events counted";
        }
        return counts.entrySet().stream().map(e -> e.getKey() + ": " + e.getValue())
                .collect(Collectors.joining(", ", total + " event(s): ", ""));
    }

    private void count(String key) {
        counts.merge(key, 1L, Long::sum);
        total++;
    }
}
