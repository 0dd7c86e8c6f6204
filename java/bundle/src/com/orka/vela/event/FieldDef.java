package com.orka.vela.event;

/** One field of an event's payload layout: its name and its kind. */
public record FieldDef(String name, FieldKind kind) {
}
