package com.orka.vela.launcher;

import java.lang.reflect.Method;

/**
 * The container's Java start-up calls, made from a plain {@code java} with the launcher jar as its
 * only class-path entry, as the container's JVM has it: the profile and its queue name, the
 * framework, the task manager's class and instance. It prints "started" and ends the JVM.
 *
 * <p>Two uses: the install's training run, from which the class-data archive is made (a JVM
 * started with {@code -XX:ArchiveClassesAtExit}; "-train" also hands the task manager an event
 * and a command and stops, so those paths are archived too), and the start-up benchmark's
 * baseline ("-stop": the container's stop calls after "started", as a closed container makes them).
 *
 * <pre>java -cp osgi-vela/launcher.jar com.orka.vela.launcher.StartupRun PROGRAM_DIR DATA_DIR PROFILE [-stop|-train]</pre>
 */
public final class StartupRun {
    private StartupRun() {
    }

    public static void main(String[] args) {
        if (args.length < 3) {
            System.err.println("usage: StartupRun PROGRAM_DIR DATA_DIR PROFILE [-stop|-train]");
            Runtime.getRuntime().halt(2);
        }
        try {
            run(args);
        } catch (Exception | LinkageError e) {
            // the framework's threads would keep the JVM (and an install's training run) alive
            System.err.println("StartupRun: " + e);
            Runtime.getRuntime().halt(1);
        }
    }

    private static void run(String[] args) throws Exception {
        OSGiProfile profile = new OSGiProfile(args[0], args[1], args[2]);
        profile.getMQName();
        Object framework = OSGILauncher.launchOSGIFramework(profile);
        Class<?> manager = OSGILauncher.loadClassFromBundle(framework, "com.orka.vela",
                "com.orka.vela.task.ServerTaskManager");
        Object instance = manager.getMethod("getInstance").invoke(null);
        System.out.println("started");
        System.out.flush();
        String mode = args.length > 3 ? args[3] : "";
        if (mode.equals("-train")) {
            Method processCommand = manager.getMethod("processCommand", String.class);
            processCommand.invoke(instance, "[[event:47]];C:\\training,1,2");
            processCommand.invoke(instance, "help");
            manager.getMethod("addinDispatch").invoke(instance);
        }
        if (mode.equals("-train") || mode.equals("-stop")) {
            manager.getMethod("dispose").invoke(instance);
            OSGILauncher.stopOSGIFramework();
            // a normal exit: an archive asked for is written then
            System.exit(0);
        }
        // the container never destroys its JVM; its process just ends
        Runtime.getRuntime().halt(0);
    }
}
