package com.orka.vela.samples;

import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.KeepsNoEvents;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.StringJoiner;
import java.util.TreeMap;
import org.osgi.service.component.annotations.Activate;
import org.osgi.service.component.annotations.Component;

/**
 * Counts the events it receives by kind and id; "counter" shows the counts, "counter reset" clears
 * them.
 *
 * <p>Any queue writer can make up ids, so the counter keeps at most {@code component.counter.ids}
 * distinct ids (default 256, more than the host has events) and counts the rest together as "other
 * ids": what a tasklet keeps per distinct value from the queue must have a bound.
 */
@Component(name = "counter", service = Tasklet.class)
public final class CounterTasklet implements Tasklet, KeepsNoEvents {
    static final int DEFAULT_IDS = 256;

    /** Ids the host and the hook use are below this: their counts are found without boxing the id. */
    private static final int DIRECT_IDS = 1024;

    private final Map<Integer, long[]> events = new TreeMap<>();
    private final Map<Integer, long[]> hooks = new TreeMap<>();
    private final long[][] eventsById = new long[DIRECT_IDS][];
    private final long[][] hooksById = new long[DIRECT_IDS][];
    private int maxIds = DEFAULT_IDS;
    private List<String> problems = List.of();
    private long others;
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

    @Activate
    void activate(Map<String, Object> properties) {
        Config config = new Config(properties);
        maxIds = (int) config.positive("ids", DEFAULT_IDS, 1 << 20);
        problems = config.problems();
    }

    @Override
    public void start(TaskletContext context) {
        problems.forEach(context::log);
    }

    @Override
    public void onEvent(HostEvent event) {
        count(events, eventsById, event.id());
    }

    @Override
    public void onHookEvent(HookEvent event) {
        count(hooks, hooksById, event.id());
    }

    @Override
    public String onCommand(String args) {
        if (args.equalsIgnoreCase("reset")) {
            events.clear();
            hooks.clear();
            Arrays.fill(eventsById, null);
            Arrays.fill(hooksById, null);
            others = 0;
            total = 0;
            return "counts cleared";
        }
        if (!args.isEmpty()) {
            return "usage: counter [reset]";
        }
        if (total == 0) {
            return "no events counted";
        }
        StringJoiner out = new StringJoiner(", ", total + " event(s): ", "");
        hooks.forEach((id, n) -> out.add("dbhook " + id + ": " + n[0]));
        events.forEach((id, n) -> out.add("event " + id + ": " + n[0]));
        if (others > 0) {
            out.add("other ids: " + others);
        }
        return out.toString();
    }

    private void count(Map<Integer, long[]> counts, long[][] byId, int id) {
        total++;
        boolean direct = id >= 0 && id < DIRECT_IDS;
        long[] n = direct ? byId[id] : counts.get(id);
        if (n == null) {
            if (events.size() + hooks.size() >= maxIds) {
                others++;
                return;
            }
            n = new long[1];
            counts.put(id, n);
            if (direct) {
                byId[id] = n;
            }
        }
        n[0]++;
    }
}
