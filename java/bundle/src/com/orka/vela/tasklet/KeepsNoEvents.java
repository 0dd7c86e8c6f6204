package com.orka.vela.tasklet;

/**
 * Declares that a tasklet keeps no reference to an event past the call that handed it over (its
 * {@code onEvent} or {@code onHookEvent}), nor reads it from another thread afterwards. The task
 * manager may then fill the same event object with a later event once the call has returned, and
 * an event that reaches only such tasklets makes no garbage. A tasklet that wants to keep
 * something copies it out during the call ({@code raw()}, a field's text). Tasklets without it get
 * events that never change.
 */
public interface KeepsNoEvents {
}
