package com.orka.vela.launcher;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class OSGiProfileTest {
    @TempDir
    Path data;
    Path programDir;

    @BeforeEach
    void writeProfiles() throws IOException {
        programDir = data.resolve("prog");
        Path profiles = OSGiProfile.profilesDirectory(data);
        Files.createDirectories(profiles);
        Files.writeString(profiles.resolve("default.properties"), """
                queue.name = VELA
                bundles = bundles/a.jar,bundles/b.jar  /abs/c.jar
                bundles.deferred = bundles/later.jar
                framework.storage = store/here
                framework.org.osgi.framework.bootdelegation = sun.*
                """);
        Files.writeString(profiles.resolve("second.properties"), "queue.name=  OTHER  \n");
        Files.writeString(profiles.resolve("noqueue.properties"), "bundles = x.jar\n");
        // reachable only by a name that leaves the profiles directory
        Files.writeString(profiles.getParent().resolve("outside.properties"), "queue.name = ESCAPED\n");
    }

    @Test
    void anEmptyNameLoadsTheDefaultProfile() throws ProfileException {
        for (String name : new String[] {"", null, "default"}) {
            OSGiProfile p = new OSGiProfile(programDir.toString(), data.toString(), name);
            assertEquals("VELA", p.getMQName());
            assertEquals("default", p.getProfileName());
            Path base = programDir.toAbsolutePath().resolve("osgi-vela");
            assertEquals(List.of(base.resolve("bundles/a.jar"), base.resolve("bundles/b.jar"), Path.of("/abs/c.jar")),
                    p.getBundles());
            assertEquals(List.of(base.resolve("bundles/later.jar")), p.getDeferredBundles());
            assertEquals(data.resolve("store/here"), p.getStorageDir());
            assertEquals(Map.of("org.osgi.framework.bootdelegation", "sun.*"), p.getFrameworkProperties());
        }
    }

    @Test
    void aNamedProfileHasItsOwnQueueAndStorage() throws ProfileException {
        OSGiProfile p = new OSGiProfile(programDir.toString(), data.toString(), "second");
        assertEquals("OTHER", p.getMQName());
        assertEquals(List.of(), p.getBundles());
        assertEquals(data.resolve("osgi-vela/storage/second"), p.getStorageDir());
        assertEquals(List.of("Profile second (" + p.getProfileFile() + ")", "  queue.name = OTHER  "), p.describe());
    }

    @Test
    void aMissingProfileOrOneWithoutQueueIsRefused() {
        ProfileException missing = assertThrows(ProfileException.class,
                () -> new OSGiProfile(programDir.toString(), data.toString(), "nosuch"));
        assertTrue(missing.getMessage().contains("does not exist"), missing.getMessage());
        ProfileException noQueue = assertThrows(ProfileException.class,
                () -> new OSGiProfile(programDir.toString(), data.toString(), "noqueue"));
        assertTrue(noQueue.getMessage().contains("names no queue"), noQueue.getMessage());
    }

    @Test
    void aRefusedProfileCarriesItsStackTraceOnlyWhenDebugAsksForIt() {
        ProfileException quiet = assertThrows(ProfileException.class,
                () -> new OSGiProfile(programDir.toString(), data.toString(), "nosuch"));
        assertEquals(0, quiet.getStackTrace().length);
        assertNull(quiet.getCause());
        System.setProperty(ProfileException.DEBUG_PROPERTY, "true");
        try {
            ProfileException loud = assertThrows(ProfileException.class,
                    () -> new OSGiProfile(programDir.toString(), data.toString(), "nosuch"));
            assertTrue(loud.getStackTrace().length > 0);
            assertInstanceOf(java.nio.file.NoSuchFileException.class, loud.getCause());
        } finally {
            System.clearProperty(ProfileException.DEBUG_PROPERTY);
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"../outside", "..", "sub/../default", "a/b", "a\\b", ".hidden", "C:outside", "x y",
        "/etc/passwd"})
    void aNameThatCouldLeaveTheProfilesDirectoryIsRefused(String name) {
        ProfileException e = assertThrows(ProfileException.class,
                () -> new OSGiProfile(programDir.toString(), data.toString(), name));
        assertTrue(e.getMessage().contains("is not a plain word"), e.getMessage());
    }
}
