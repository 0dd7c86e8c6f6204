package com.orka.vela.launcher;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import org.osgi.framework.Bundle;
import org.osgi.framework.launch.Framework;

/**
 * The deploy folder across container restarts on a kept storage: a bundle whose file is still
 * there is kept as it is (not installed or updated again), one whose file went while the
 * container was down is uninstalled at the next start. (Dropping, replacing and removing while
 * the container runs: tests/e2e/test_deploy.py.)
 */
class DeployFolderTest {
    @TempDir
    Path data;

    @Test
    @Timeout(120)
    void aKeptStorageIsReconciledWithTheFolderAtStart() throws Exception {
        Fixtures.dataDirectory(data);
        Fixtures.profileLike(data, "deploy", List.of(), "framework.vela.deploy.poll.millis = 20\n");
        Path folder = data.resolve("osgi-vela/deploy/deploy");
        Files.createDirectories(folder);
        Path file = folder.resolve("drop.jar");
        Files.copy(Fixtures.testBundle("drop-1.jar"), file);
        String location = file.toUri().toString();

        Bundle first = run(location, true);
        Bundle again = run(location, true);
        assertEquals(first.getBundleId(), again.getBundleId());
        assertEquals(first.getLastModified(), again.getLastModified(), "the kept bundle was installed again");

        Files.delete(file);
        run(location, false);
    }

    /** Starts the framework, waits until the folder's bundle is there (or gone), stops it. */
    private Bundle run(String location, boolean present)
            throws Exception {
        OSGiProfile profile = new OSGiProfile(Fixtures.programDir().toString(), data.toString(), "deploy");
        Framework fw = (Framework) OSGILauncher.launchOSGIFramework(profile);
        try {
            long end = System.nanoTime() + 30_000_000_000L;
            Bundle b = fw.getBundleContext().getBundle(location);
            while ((present ? b == null || b.getState() != Bundle.ACTIVE : b != null) && System.nanoTime() < end) {
                Thread.sleep(20);
                b = fw.getBundleContext().getBundle(location);
            }
            if (present) {
                assertNotNull(b, "the folder's bundle was not installed");
                assertEquals(Bundle.ACTIVE, b.getState());
            } else {
                assertNull(b, "the bundle of a removed file is still installed");
            }
            // one more look of the folder, to see that it leaves a kept bundle alone
            Thread.sleep(200);
            return fw.getBundleContext().getBundle(location);
        } finally {
            OSGILauncher.stopOSGIFramework();
        }
    }
}
