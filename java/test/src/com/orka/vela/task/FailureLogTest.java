package com.orka.vela.task;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class FailureLogTest {
    @Test
    void entriesAreCutAndTheFileIsRotatedSoTwoFilesBoundItsSize(@TempDir Path dir) throws Exception {
        FailureLog log = new FailureLog(dir);
        RuntimeException huge = new RuntimeException("x".repeat(200_000));
        for (int i = 0; i < 40; i++) {
            assertEquals(log.fileOf("t"), log.write("t", "onEvent 4", "y".repeat(10_000), huge));
        }
        Path file = dir.resolve("osgi-vela/failures/t.log");
        Path old = dir.resolve("osgi-vela/failures/t.log.1");
        assertTrue(Files.size(file) <= FailureLog.LIMIT_BYTES && Files.size(old) <= FailureLog.LIMIT_BYTES);
        try (var files = Files.list(file.getParent())) {
            assertEquals(2, files.count());
        }
        String text = Files.readString(file);
        assertTrue(text.contains("... (cut)\n") && text.contains("(entry cut at 65536 characters)"), text.substring(0, 300));
    }

    @Test
    void aComponentsNameCannotLeaveTheFolder(@TempDir Path dir) {
        FailureLog log = new FailureLog(dir);
        for (String name : new String[] {"../../etc/x", ".hidden", "a/b\\c", "", "com.example.Watch"}) {
            Path file = log.fileOf(name);
            assertEquals(dir.resolve("osgi-vela/failures"), file.getParent(), name);
            assertTrue(!file.getFileName().toString().startsWith("."), name);
        }
        assertEquals("com.example.Watch.log", log.fileOf("com.example.Watch").getFileName().toString());
    }
}
