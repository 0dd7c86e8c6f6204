package com.orka.vela.launcher;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import org.osgi.framework.Bundle;
import org.osgi.framework.FrameworkUtil;
import org.osgi.framework.launch.Framework;
import org.osgi.framework.namespace.PackageNamespace;
import org.osgi.framework.startlevel.BundleStartLevel;
import org.osgi.framework.wiring.BundleWiring;

/**
 * The real framework with the built bundles and the default profile, driven the way the container
 * drives it: launch, load the task manager's class, reach the instance by reflection, hand it
 * messages, dispose, stop.
 */
class FrameworkTest {
    @TempDir
    Path data;

    @Test
    @Timeout(120)
    void theDefaultProfileRunsTheTaskManagerAndTheSampleTasklets() throws Exception {
        Path programDir = Fixtures.required("vela.test.programDir");
        Fixtures.dataDirectory(data);
        OSGiProfile profile = new OSGiProfile(programDir.toString(), data.toString(), "");

        Framework fw = (Framework) OSGILauncher.launchOSGIFramework(profile);
        try {
            assertEquals(Bundle.ACTIVE, fw.getState());
            // every bundle of the profile resolves and starts: the deferred ones a moment later
            Bundle[] bundles = fw.getBundleContext().getBundles();
            assertEquals(1 + profile.getBundles().size() + profile.getDeferredBundles().size(), bundles.length);
            for (Bundle b : bundles) {
                if (b.adapt(BundleStartLevel.class).getStartLevel() < OSGILauncher.DEFERRED_LEVEL) {
                    assertEquals(Bundle.ACTIVE, b.getState(), b.getSymbolicName());
                }
            }
            long end = System.nanoTime() + 30_000_000_000L;
            while (Stream.of(bundles).anyMatch(b -> b.getState() != Bundle.ACTIVE) && System.nanoTime() < end) {
                Thread.sleep(20);
            }
            for (Bundle b : bundles) {
                assertEquals(Bundle.ACTIVE, b.getState(), b.getSymbolicName());
            }
            assertEquals(data.resolve("osgi-vela/storage/default").toString(),
                    fw.getBundleContext().getProperty("org.osgi.framework.storage"));

            Class<?> cls = OSGILauncher.loadClassFromBundle(fw, "com.orka.vela", "com.orka.vela.task.ServerTaskManager");
            assertEquals("com.orka.vela", FrameworkUtil.getBundle(cls).getSymbolicName());
            assertNotSame(getClass().getClassLoader(), cls.getClassLoader());
            assertThrows(ClassNotFoundException.class,
                    () -> OSGILauncher.loadClassFromBundle(fw, "no.such.bundle", "x.Y"));
            // a tasklet bundle sees the events and the tasklet API, never the pool that fills
            // events again: handing one out or giving it back would change another tasklet's data
            Bundle taskManager = FrameworkUtil.getBundle(cls);
            assertEquals(List.of("com.orka.vela.event", "com.orka.vela.tasklet"),
                    taskManager.adapt(BundleWiring.class).getCapabilities(PackageNamespace.PACKAGE_NAMESPACE).stream()
                            .map(c -> String.valueOf(c.getAttributes().get(PackageNamespace.PACKAGE_NAMESPACE)))
                            .sorted().toList());
            Class<?> event = OSGILauncher.loadClassFromBundle(fw, "com.orka.vela.samples", "com.orka.vela.event.Event");
            assertEquals(taskManager, FrameworkUtil.getBundle(event));
            Class<?> pool = OSGILauncher.loadClassFromBundle(fw, "com.orka.vela", "com.orka.vela.event.pool.EventPool");
            Class<?> service = OSGILauncher.loadClassFromBundle(fw, "com.orka.vela", "com.orka.vela.task.TaskletService");
            assertTrue(Stream.of(service.getDeclaredFields()).anyMatch(f -> f.getType() == pool),
                    "the task manager's events come from " + pool);
            for (Class<?> hidden : List.of(pool, pool.getDeclaredClasses()[0], pool.getDeclaredField("EVENTS").getType())) {
                assertThrows(ClassNotFoundException.class,
                        () -> OSGILauncher.loadClassFromBundle(fw, "com.orka.vela.samples", hidden.getName()),
                        hidden.getName());
            }

            Method getInstance = cls.getMethod("getInstance");
            Object manager = getInstance.invoke(null);
            Method processCommand = cls.getMethod("processCommand", String.class);
            for (String text : List.of("[[event:47]];C:\\srv\\a,b,812,3", "[[dbhookevent:501]];t,C:\\d,ff,1",
                    "[[event:9]];\"quoted\"", "help", "counter", "show status ")) {
                processCommand.invoke(manager, text);
            }
            cls.getMethod("addinDispatch").invoke(manager);
            cls.getMethod("dispose").invoke(manager);

            List<String> journal = Files.readAllLines(data.resolve("vela-journal.jsonl"));
            assertEquals(3, journal.size(), journal.toString());
            assertTrue(journal.get(0).contains("\"kind\":\"event\",\"id\":47,\"status\":\"parsed\","
                    + "\"raw\":\"[[event:47]];C:\\\\srv\\\\a,b,812,3\",\"fields\":[{\"name\":\"path\","
                    + "\"value\":\"C:\\\\srv\\\\a,b\"},{\"name\":\"noteId\",\"value\":812},"
                    + "{\"name\":\"arg1\",\"value\":3}],\"received\":\"20"), journal.get(0));
            assertTrue(journal.get(1).contains("\"kind\":\"dbhook\",\"id\":501,"), journal.get(1));
            assertTrue(journal.get(2).contains("\"raw\":\"[[event:9]];\\\"quoted\\\"\""), journal.get(2));
        } finally {
            OSGILauncher.stopOSGIFramework();
        }
        assertEquals(Bundle.RESOLVED, fw.getState());
    }
}
