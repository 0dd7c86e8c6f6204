package com.orka.vela.task;

import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;

/**
 * Values that one thread writes for every event while another reads its neighbours for every
 * event, each kept on cache lines of its own: a write next to what the container's thread reads
 * would make it fetch that line again from the writer's processor.
 *
 * <p>The padding is inherited: the JVM lays a class's own fields after its superclass's, so the
 * value sits between two runs of 64 unused bytes whatever order it gives the fields of one class.
 */
final class Padded {
    private Padded() {
    }

    /** 64 bytes and the word after the object header, so that no later field can move in ahead. */
    @SuppressWarnings("unused")
    abstract static class Before {
        private int header;
        private long b0, b1, b2, b3, b4, b5, b6, b7;
    }

    abstract static class CountValue extends Before {
        volatile long value;
    }

    /** A count written by one side and read by any thread. */
    @SuppressWarnings("unused")
    static final class Count extends CountValue {
        private static final VarHandle VALUE;

        static {
            try {
                VALUE = MethodHandles.lookup().findVarHandle(CountValue.class, "value", long.class);
            } catch (ReflectiveOperationException e) {
                throw new ExceptionInInitializerError(e);
            }
        }

        private long a0, a1, a2, a3, a4, a5, a6, a7;

        long get() {
            return value;
        }

        long incrementAndGet() {
            return (long) VALUE.getAndAdd(this, 1L) + 1L;
        }
    }

    abstract static class ReferenceValue<T> extends Before {
        volatile T value;
    }

    /** A reference written by one thread and read by any. */
    @SuppressWarnings("unused")
    static final class Reference<T> extends ReferenceValue<T> {
        private long a0, a1, a2, a3, a4, a5, a6, a7;

        T get() {
            return value;
        }

        void set(T v) {
            value = v;
        }
    }
}
