package com.orka.vela.launcher;

import com.orka.vela.task.ServerTaskManager;
import fixture.Record;

/** A launcher without launchOSGIFramework. */
public class OSGILauncher {
    public static Class<?> loadClassFromBundle(Object framework, String bundle, String className) {
        Record.line("loadClassFromBundle " + bundle + " " + className);
        return ServerTaskManager.class;
    }

    public static void stopOSGIFramework() {
        Record.line("stopOSGIFramework");
    }
}
