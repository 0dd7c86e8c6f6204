package com.orka.vela.audit;

import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/**
 * What differs between the two databases the audit writes: where the schema's version is kept,
 * the tables' types, and how a text is compared ignoring case. Every statement else is the same.
 */
enum Dialect {
    /** The embedded file: the version in user_version, case-blind columns by collation. */
    SQLITE("INTEGER PRIMARY KEY", "INTEGER", "TEXT COLLATE NOCASE", "%s"),
    /**
     * A domain's shared database: the version in a table of its own, case-blind comparison through
     * lower(), which the indexes are built on.
     */
    POSTGRESQL("bigserial PRIMARY KEY", "bigint", "text", "lower(%s)");

    /** The advisory lock's number, the same in every server of a domain. */
    private static final long SCHEMA_LOCK = 0x76656c61L;

    private final String key;
    private final String number;
    private final String caseBlindText;
    private final String caseBlind;

    Dialect(String key, String number, String caseBlindText, String caseBlind) {
        this.key = key;
        this.number = number;
        this.caseBlindText = caseBlindText;
        this.caseBlind = caseBlind;
    }

    /** The expression that compares {@code column} (or a parameter) ignoring case. */
    String caseBlind(String expression) {
        return String.format(caseBlind, expression);
    }

    /** The tables and the indexes of the console's three questions and of the duplicate check. */
    String[] schema() {
        return new String[] {
            "CREATE TABLE IF NOT EXISTS note_access (\n"
                + "  id      " + key + ",\n"
                + "  server  text    NOT NULL,\n"
                + "  seq     " + number + " NOT NULL,\n"
                + "  at_us   " + number + " NOT NULL,\n"
                + "  path    " + caseBlindText + " NOT NULL,\n"
                + "  note_id " + number + " NOT NULL,\n"
                + "  action  text    NOT NULL CHECK (action IN ('open', 'update', 'delete')),\n"
                + "  who     text,\n"
                + "  flags   " + number + ",\n"
                + "  source  text    NOT NULL,\n"
                + "  status  text    NOT NULL)",
            "CREATE INDEX IF NOT EXISTS note_access_by_note ON note_access (" + caseBlind("path")
                + ", note_id, at_us)",
            "CREATE UNIQUE INDEX IF NOT EXISTS note_access_once ON note_access (server, seq)",
            "CREATE INDEX IF NOT EXISTS note_access_by_time ON note_access (at_us)",
            "CREATE TABLE IF NOT EXISTS mail (\n"
                + "  id         " + key + ",\n"
                + "  server     text    NOT NULL,\n"
                + "  seq        " + number + " NOT NULL,\n"
                + "  at_us      " + number + " NOT NULL,\n"
                + "  sender     " + caseBlindText + " NOT NULL,\n"
                + "  send_to    text    NOT NULL,\n"
                + "  copy_to    text    NOT NULL,\n"
                + "  recipients " + number + " NOT NULL,\n"
                + "  arg2       " + number + ",\n"
                + "  status     text    NOT NULL)",
            "CREATE INDEX IF NOT EXISTS mail_by_sender ON mail (" + caseBlind("sender") + ", at_us)",
            "CREATE UNIQUE INDEX IF NOT EXISTS mail_once ON mail (server, seq)",
            "CREATE INDEX IF NOT EXISTS mail_by_time ON mail (at_us)",
        };
    }

    /**
     * Keeps other servers out of the schema until this transaction ends: servers of a domain that
     * start together would otherwise create the same tables at once, and one of them would fail.
     */
    void lockSchema(Connection c) throws SQLException {
        if (this == POSTGRESQL) {
            try (Statement s = c.createStatement(); ResultSet r = s.executeQuery("SELECT pg_advisory_xact_lock("
                    + SCHEMA_LOCK + ")")) {
                r.next();
            }
        }
    }

    /** The schema version the database holds; 0 for a database without the audit's tables. */
    int version(Connection c) throws SQLException {
        try (Statement s = c.createStatement()) {
            if (this == SQLITE) {
                try (ResultSet r = s.executeQuery("PRAGMA user_version")) {
                    return r.next() ? r.getInt(1) : 0;
                }
            }
            s.executeUpdate("CREATE TABLE IF NOT EXISTS audit_schema (version integer NOT NULL)");
            try (ResultSet r = s.executeQuery("SELECT max(version) FROM audit_schema")) {
                return r.next() ? r.getInt(1) : 0;
            }
        }
    }

    void setVersion(Connection c, int version) throws SQLException {
        try (Statement s = c.createStatement()) {
            if (this == SQLITE) {
                s.executeUpdate("PRAGMA user_version = " + version);
            } else {
                s.executeUpdate("DELETE FROM audit_schema");
                s.executeUpdate("INSERT INTO audit_schema (version) VALUES (" + version + ")");
            }
        }
    }
}
