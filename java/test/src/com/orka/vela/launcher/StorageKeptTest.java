package com.orka.vela.launcher;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import org.osgi.framework.Bundle;
import org.osgi.framework.launch.Framework;
import org.osgi.framework.startlevel.BundleStartLevel;

/**
 * The framework storage is kept between starts while the profile's bundles and settings stay as
 * they were, and cleaned once any of them changed: a marker left in the storage shows which.
 */
class StorageKeptTest {
    @TempDir
    Path data;

    @Test
    @Timeout(120)
    void theStorageIsCleanedOnlyWhenTheBundlesOrSettingsChanged() throws Exception {
        Fixtures.dataDirectory(data);
        Path bundle = data.resolve("trace.jar");
        Files.copy(Fixtures.testBundle("trace.jar"), bundle);
        Fixtures.profileLike(data, "kept", List.of(bundle), "");
        Path profileFile = OSGiProfile.profilesDirectory(data).resolve("kept.properties");
        Path marker = data.resolve("osgi-vela/storage/kept/marker");

        record Step(String change, boolean kept) {
        }
        List<Step> steps = List.of(
                new Step("first start", false),
                new Step("nothing", true),
                new Step("description", true),
                new Step("bundle file", false),
                new Step("nothing", true),
                new Step("framework property", false));
        for (Step step : steps) {
            switch (step.change) {
                case "description" -> Files.writeString(profileFile, "description = edited\n",
                        java.nio.file.StandardOpenOption.APPEND);
                case "bundle file" -> Files.setLastModifiedTime(bundle,
                        FileTime.fromMillis(Files.getLastModifiedTime(bundle).toMillis() + 5_000));
                case "framework property" -> Files.writeString(profileFile, "framework.vela.x = 1\n",
                        java.nio.file.StandardOpenOption.APPEND);
                default -> {
                }
            }
            OSGiProfile profile = new OSGiProfile(Fixtures.programDir().toString(), data.toString(), "kept");
            Framework fw = (Framework) OSGILauncher.launchOSGIFramework(profile);
            try {
                assertEquals(step.kept, Files.exists(marker), "after a change of " + step.change);
                for (Bundle b : fw.getBundleContext().getBundles()) {
                    if (b.adapt(BundleStartLevel.class).getStartLevel() < OSGILauncher.DEFERRED_LEVEL) {
                        assertEquals(Bundle.ACTIVE, b.getState(), b.getSymbolicName() + " after " + step.change);
                    }
                }
            } finally {
                OSGILauncher.stopOSGIFramework();
            }
            Files.createDirectories(marker.getParent());
            Files.writeString(marker, "");
        }
    }
}
