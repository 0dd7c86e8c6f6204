package com.orka.vela.task;

import java.util.List;
import java.util.Locale;
import java.util.Optional;
import java.util.Set;

/**
 * The console command grammar. Every command gets an answer in the host log; leading and trailing
 * blanks are ignored and the first word is compared ignoring case:
 *
 * <pre>
 * help [NAME]       the commands and the tasklets, or one tasklet
 * list              the tasklets with their state, subscription and period
 * stats             counts of messages and of each tasklet's work, drops included
 * profile           the profile the framework was started with (also: showprofile)
 * run NAME [ARGS]   runs tasklet NAME once now, with ARGS
 * NAME [ARGS]       hands ARGS to tasklet NAME as its command
 * osgi COMMAND      a framework command: lb, start ID, stop ID, update ID, headers ID
 * components        the Declarative Services components of every bundle and their states
 * </pre>
 */
final class CommandInterpreter {
    private static final Set<String> BUILT_IN = Set.of("help", "list", "stats", "profile", "showprofile", "run",
            "osgi", "components");

    private static final List<String> HELP = List.of(
            "Commands:",
            "  help [NAME]       the commands and the tasklets, or one tasklet",
            "  list              the tasklets with their state, subscription and period",
            "  stats             counts of messages and of each tasklet's work, drops included",
            "  profile           the profile the framework was started with",
            "  run NAME [ARGS]   runs tasklet NAME once now, with ARGS",
            "  NAME [ARGS]       hands ARGS to tasklet NAME as its command",
            "  osgi COMMAND      a framework command: lb, start ID, stop ID, update ID, headers ID",
            "  components        the components of every bundle and why one is not active");

    private final TaskletService service;
    private final HostBridge host;

    CommandInterpreter(TaskletService service, HostBridge host) {
        this.service = service;
        this.host = host;
    }

    static boolean isBuiltIn(String word) {
        return BUILT_IN.contains(word.toLowerCase(Locale.ROOT));
    }

    void execute(String text) {
        String line = text.strip();
        if (line.isEmpty()) {
            host.logRepeated("Empty command", "Empty command; type help for the list of commands");
            return;
        }
        String[] parts = line.split("\\s+", 2);
        String word = parts[0];
        String rest = parts.length > 1 ? parts[1] : "";
        switch (word.toLowerCase(Locale.ROOT)) {
            case "help" -> help(rest);
            case "list" -> list();
            case "stats" -> stats();
            case "profile", "showprofile" -> profile();
            case "run" -> run(rest);
            case "osgi" -> com.orka.vela.platform.OsgiConsole.execute(rest, host::log, host::logRepeated);
            case "components" -> service.componentLines().forEach(host::log);
            default -> forward(word, rest, line);
        }
    }

    private void help(String name) {
        if (!name.isEmpty()) {
            Optional<TaskletRunner> runner = service.find(name);
            if (runner.isEmpty()) {
                noTasklet(name);
                return;
            }
            TaskletRunner r = runner.get();
            host.log(r.name + ": " + describe(r) + "; " + r.subscription + period(r));
            return;
        }
        HELP.forEach(host::log);
        List<TaskletRunner> runners = service.runners();
        host.log(runners.isEmpty() ? "No tasklets" : "Tasklets:");
        for (TaskletRunner r : runners) {
            host.log("  " + r.name + " - " + describe(r));
        }
    }

    private void list() {
        List<TaskletRunner> runners = service.runners();
        host.log(runners.size() + " tasklet(s)");
        for (TaskletRunner r : runners) {
            String call = r.longCall();
            host.log("  " + r.name + " " + r.state().name().toLowerCase(Locale.ROOT)
                    + (call.isEmpty() ? "" : ", in " + call) + "; " + r.subscription
                    + period(r) + "; queue " + r.waiting() + "/" + r.capacity());
        }
    }

    private void stats() {
        host.log("Messages: " + service.hostEvents.get() + " host event(s), " + service.hookEvents.get()
                + " hook event(s), " + service.unreadEvents.get() + " not read, " + service.commandCount.get()
                + " command(s); " + service.ticks() + " tick(s)");
        for (TaskletRunner r : service.runners()) {
            host.log("  " + r.name + ": " + r.queued.get() + " queued, " + r.done.get() + " done, "
                    + r.failed.get() + " failed, " + r.dropped.get() + " dropped, " + r.skipped.get()
                    + " run(s) skipped, " + r.waiting() + " waiting");
        }
        long now = System.nanoTime();
        for (TaskletRunner r : service.leftBehind()) {
            host.log("  thread " + r.threadName() + " left behind: it did not stop " + (now - r.abandonedAt()) / 1_000_000_000L
                    + " s ago and still runs, in " + r.busyWith());
        }
        host.log(com.orka.vela.platform.OsgiConsole.stats());
    }

    private void profile() {
        String description = service.settings().properties().apply("vela.profile.description");
        if (description == null || description.isEmpty()) {
            host.log("No profile description");
            return;
        }
        description.lines().forEach(host::log);
    }

    private void run(String rest) {
        if (rest.isEmpty()) {
            host.log("Usage: run NAME [ARGS]");
            return;
        }
        String[] parts = rest.split("\\s+", 2);
        Optional<TaskletRunner> runner = service.find(parts[0]);
        if (runner.isEmpty()) {
            noTasklet(parts[0]);
            return;
        }
        TaskletRunner r = runner.get();
        String args = parts.length > 1 ? parts[1] : "";
        if (!r.submit("run", args, () -> {
            r.tasklet.run(args);
            host.log(r.name + ": run done");
        }, () -> host.log("Tasklet " + r.name + " was stopped; run not done"))) {
            busy(r, "run");
        }
    }

    private void forward(String word, String args, String line) {
        Optional<TaskletRunner> runner = service.find(word);
        if (runner.isEmpty()) {
            host.logRepeated("Unknown command", "Unknown command: " + line + "; type help for the list of commands");
            return;
        }
        TaskletRunner r = runner.get();
        if (!r.submit("onCommand", args, () -> {
            String answer = r.tasklet.onCommand(args);
            if (answer == null || answer.isEmpty()) {
                answer = "done";
            }
            answer.lines().forEach(l -> host.log(r.name + ": " + l));
        }, () -> host.log("Tasklet " + r.name + " was stopped; command not run: " + line))) {
            busy(r, "command");
        }
    }

    private void noTasklet(String name) {
        host.logRepeated("No tasklet named", "No tasklet named " + name + "; type list for the tasklets");
    }

    private void busy(TaskletRunner r, String what) {
        String kind = "Tasklet " + r.name + " is busy or stopped";
        host.logRepeated(kind, kind + "; " + what + " dropped");
    }

    private static String describe(TaskletRunner r) {
        try {
            String d = r.tasklet.description();
            return d == null || d.isEmpty() ? "(no description)" : d;
        } catch (RuntimeException e) {
            return "(no description: " + e + ")";
        }
    }

    private static String period(TaskletRunner r) {
        return r.intervalSeconds > 0 ? "; every " + r.intervalSeconds + " s" : "";
    }
}
