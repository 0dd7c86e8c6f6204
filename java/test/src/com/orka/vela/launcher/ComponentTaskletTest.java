package com.orka.vela.launcher;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import org.osgi.framework.Bundle;
import org.osgi.framework.launch.Framework;

/**
 * A Declarative Services component tasklet on the real framework with the default profile's
 * runtime: activated with its settings from the profile, fed events by the task manager, and
 * stopped and deactivated when its bundle stops.
 */
class ComponentTaskletTest {
    @TempDir
    Path data;

    @Test
    @Timeout(120)
    void aComponentTaskletLivesAndDiesWithItsBundle() throws Exception {
        Fixtures.dataDirectory(data);
        Fixtures.profileLike(data, "ds", List.of(Fixtures.testBundle("trace.jar")),
                "component.trace.greeting = hello from the profile\n");
        OSGiProfile profile = new OSGiProfile(Fixtures.programDir().toString(), data.toString(), "ds");
        Path trace = data.resolve("trace.txt");

        Framework fw = (Framework) OSGILauncher.launchOSGIFramework(profile);
        try {
            Bundle fixture = Stream.of(fw.getBundleContext().getBundles())
                    .filter(b -> "com.orka.vela.test.trace".equals(b.getSymbolicName())).findFirst().orElseThrow();
            assertEquals(Bundle.ACTIVE, fixture.getState());
            assertEquals(List.of("activate greeting=hello from the profile", "start"),
                    Fixtures.awaitLines(trace, l -> l.size() >= 2, Duration.ofSeconds(120)));

            Class<?> cls = OSGILauncher.loadClassFromBundle(fw, "com.orka.vela", "com.orka.vela.task.ServerTaskManager");
            Object manager = cls.getMethod("getInstance").invoke(null);
            Method processCommand = cls.getMethod("processCommand", String.class);
            processCommand.invoke(manager, "[[event:47]];C:\\db\\one,1,2");
            processCommand.invoke(manager, "[[event:102]];C:\\db\\not-subscribed,1,2");
            processCommand.invoke(manager, "[[event:47]];C:\\db\\two,3,4");
            assertEquals(List.of("event 47 C:\\db\\one", "event 47 C:\\db\\two"),
                    Fixtures.awaitLines(trace, l -> l.size() >= 4, Duration.ofSeconds(120)).subList(2, 4));

            fixture.stop();
            List<String> lines = Fixtures.awaitLines(trace, l -> l.contains("deactivate"), Duration.ofSeconds(120));
            assertEquals(List.of("stop", "deactivate"), lines.subList(4, lines.size()));
            processCommand.invoke(manager, "[[event:47]];C:\\db\\after,5,6");
            cls.getMethod("dispose").invoke(manager);
            assertTrue(Fixtures.awaitLines(trace, l -> false, Duration.ofMillis(200)).stream()
                    .noneMatch(l -> l.contains("after")), "an event reached a stopped component");
        } finally {
            OSGILauncher.stopOSGIFramework();
        }
    }
}
