package com.orka.vela.task;

import com.orka.vela.event.HookEvent;
import com.orka.vela.event.HostEvent;
import com.orka.vela.tasklet.Subscription;
import com.orka.vela.tasklet.Tasklet;
import com.orka.vela.tasklet.TaskletContext;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/** A tasklet that records what it is given as short texts ("event 47", "run a b", "stop"). */
class RecordingTasklet implements Tasklet {
    final String name;
    final Subscription subscription;
    final int interval;
    final BlockingQueue<String> seen = new LinkedBlockingQueue<>();
    /** What reached the tasklet, recorded before the gate is waited for. */
    final BlockingQueue<String> arrivals = new LinkedBlockingQueue<>();
    /** When set, every call but start and stop waits for it first. */
    volatile CountDownLatch gate;
    volatile boolean throwing;
    /** When set, thrown as it is by the next call but start and stop. */
    volatile Error error;
    /** When set, the next call but start and stop recurses until the stack overflows. */
    volatile boolean overflowing;
    volatile boolean failStart;
    /** The gate is waited for through interrupts, as a careless handler does. */
    volatile boolean deaf;
    /** For each call but start and stop, how much work its context said waited behind it. */
    final BlockingQueue<Integer> waitingBehind = new LinkedBlockingQueue<>();
    private volatile TaskletContext context;
    /** onIdle calls, with how much waited when each came. */
    final BlockingQueue<Integer> idles = new LinkedBlockingQueue<>();

    RecordingTasklet(String name, Subscription subscription, int interval) {
        this.name = name;
        this.subscription = subscription;
        this.interval = interval;
    }

    @Override
    public String name() {
        return name;
    }

    @Override
    public String description() {
        return "records for tests";
    }

    @Override
    public Subscription subscription() {
        return subscription;
    }

    @Override
    public int intervalSeconds() {
        return interval;
    }

    @Override
    public void start(TaskletContext context) {
        if (failStart) {
            throw new IllegalStateException("cannot start");
        }
        this.context = context;
        seen.add("start");
    }

    @Override
    public void stop() {
        seen.add("stop");
    }

    @Override
    public void onEvent(HostEvent event) throws InterruptedException {
        record("event " + event.id());
    }

    @Override
    public void onHookEvent(HookEvent event) throws InterruptedException {
        record("hook " + event.id() + " " + event.noteId());
    }

    @Override
    public String onCommand(String args) throws InterruptedException {
        record("command " + args);
        return "got " + args;
    }

    @Override
    public void run(String args) throws InterruptedException {
        record(("run " + args).strip());
    }

    @Override
    public void onIdle() {
        idles.add(context.waiting());
    }

    @Override
    public void onDayElapsed() throws InterruptedException {
        record("day");
    }

    private void record(String what) throws InterruptedException {
        arrivals.add(what);
        CountDownLatch g = gate;
        while (g != null) {
            try {
                g.await();
                break;
            } catch (InterruptedException e) {
                if (!deaf) {
                    throw e;
                }
            }
        }
        waitingBehind.add(context.waiting());
        seen.add(what);
        if (overflowing) {
            recurse(0);
        }
        Error e = error;
        if (e != null) {
            throw e;
        }
        if (throwing) {
            throw new IllegalStateException("tasklet fault on " + what);
        }
    }

    private static int recurse(int depth) {
        return recurse(depth + 1) + 1;
    }

    /** The next thing seen, waiting (bounded) for it. */
    String next() throws InterruptedException {
        return take(seen);
    }

    /** The next thing that reached the tasklet, gate or not, waiting (bounded) for it. */
    String arrived() throws InterruptedException {
        return take(arrivals);
    }

    private String take(BlockingQueue<String> queue) throws InterruptedException {
        String s = queue.poll(FakeHost.WAIT.toSeconds(), TimeUnit.SECONDS);
        if (s == null) {
            throw new AssertionError(name + " saw nothing more");
        }
        return s;
    }
}
