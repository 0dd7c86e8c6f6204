package com.orka.vela.task;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

@Timeout(120)
class WorkRingTest {

    @Test
    void holdsExactlyItsCapacityInOrder() {
        WorkRing ring = new WorkRing(3);
        for (int round = 0; round < 5; round++) {
            assertTrue(ring.offer("a") && ring.offer("b") && ring.offer("c"));
            assertFalse(ring.offer("d"));
            assertEquals(3, ring.size());
            assertEquals(List.of("a", "b", "c"), List.of(ring.poll(), ring.poll(), ring.poll()));
            assertNull(ring.poll());
            assertTrue(ring.isEmpty());
        }
    }

    /** Adders race each other and the taker; every entry is taken once, each adder's in its order. */
    @Test
    void manyAddersOneTakerLoseNothingAndKeepEachAddersOrder() throws InterruptedException {
        int adders = 4;
        int each = 200_000;
        WorkRing ring = new WorkRing(64);
        List<Thread> threads = new ArrayList<>();
        for (int a = 0; a < adders; a++) {
            int adder = a;
            threads.add(new Thread(() -> {
                for (int i = 0; i < each; i++) {
                    long[] entry = {adder, i};
                    while (!ring.offer(entry)) {
                        Thread.yield(); // on few cores a spinning thread would hold the core the others need
                    }
                }
            }));
        }
        threads.forEach(Thread::start);
        int[] next = new int[adders];
        int taken = 0;
        while (taken < adders * each) {
            Object entry = ring.poll();
            if (entry == null) {
                Thread.yield();
                continue;
            }
            long[] e = (long[]) entry;
            assertEquals(next[(int) e[0]], e[1], "adder " + e[0]);
            next[(int) e[0]]++;
            taken++;
        }
        for (Thread t : threads) {
            t.join();
        }
        assertTrue(ring.isEmpty());
        assertNull(ring.poll());
    }
}
