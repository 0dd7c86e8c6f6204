package com.orka.vela.audit;

import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Types;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;

/**
 * The audit's database, the embedded file or a domain's shared one: note accesses and mail
 * deposits, written in batches, one transaction each. One thread uses it (the tasklet's), so it
 * holds one connection and its prepared statements for as long as it is open.
 *
 * <p>Every row carries the name of the server that saw it and that server's own sequence number;
 * a row whose pair is stored already is passed over, so a batch sent again (its commit went
 * through but the answer was lost) is stored once.
 */
final class AuditStore implements AutoCloseable {
    /** The schema this code writes. Version 1 had neither the server nor the sequence number. */
    static final int SCHEMA_VERSION = 2;

    /** A note access as the audit keeps it. */
    record NoteAccess(String server, long seq, long atMicros, String path, long noteId, String action, String who,
            Long flags, String source, String status) {
    }

    /** A mail deposit as the audit keeps it; the recipient lists joined with newlines. */
    record Mail(String server, long seq, long atMicros, String sender, String sendTo, String copyTo, long recipients,
            Long arg2, String status) {
    }

    /** One row of a note's history, newest first. */
    record AccessRow(long atMicros, String server, String action, String who, String source) {
    }

    /** A note's users on one server: who did what how often, and when last. */
    record UserRow(String server, String who, String action, long count, long lastMicros) {
    }

    /** One mail row. */
    record MailRow(long atMicros, String server, String sendTo, String copyTo, long recipients) {
    }

    /** What "audit stats" shows. */
    record Counts(long accesses, long notes, long users, long mails, long senders, long servers, long firstMicros,
            long lastMicros) {
    }

    /** The oldest rows of a spool and the last row id of each table among them. */
    record Oldest(List<NoteAccess> accesses, List<Mail> mails, long lastAccessId, long lastMailId) {
        int size() {
            return accesses.size() + mails.size();
        }
    }

    private static final String ACCESS_COLUMNS = "server, seq, at_us, path, note_id, action, who, flags, source, status";
    private static final String MAIL_COLUMNS = "server, seq, at_us, sender, send_to, copy_to, recipients, arg2, status";

    private final String name;
    private final Dialect dialect;
    private final Connection connection;
    private final PreparedStatement insertAccess;
    private final PreparedStatement insertMail;

    private AuditStore(String name, Dialect dialect, Connection connection) throws SQLException {
        this.name = name;
        this.dialect = dialect;
        this.connection = connection;
        this.insertAccess = connection.prepareStatement("INSERT INTO note_access (" + ACCESS_COLUMNS
                + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (server, seq) DO NOTHING");
        this.insertMail = connection.prepareStatement("INSERT INTO mail (" + MAIL_COLUMNS
                + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (server, seq) DO NOTHING");
    }

    /**
     * Takes over an open connection: brings the schema in place (creating it, or upgrading one of
     * version 1, whose rows were all this server's: {@code server} names them). A database written
     * by a newer schema is refused rather than written into. The connection is closed on failure.
     */
    static AuditStore open(String name, Dialect dialect, Connection c, String server) throws SQLException {
        try {
            c.setAutoCommit(false);
            dialect.lockSchema(c);
            int version = dialect.version(c);
            if (version > SCHEMA_VERSION) {
                throw new SQLException(name + " has schema version " + version + "; this audit writes "
                        + SCHEMA_VERSION);
            }
            try (Statement s = c.createStatement()) {
                if (version == 0 && dialect == Dialect.SQLITE) {
                    // freed pages go back to the file system when the size limit removes rows
                    s.executeUpdate("PRAGMA auto_vacuum = INCREMENTAL");
                }
                if (version == 1) {
                    upgradeFromFirst(c, server);
                }
                for (String sql : dialect.schema()) {
                    s.executeUpdate(sql);
                }
            }
            if (version != SCHEMA_VERSION) {
                dialect.setVersion(c, SCHEMA_VERSION);
            }
            c.commit();
            return new AuditStore(name, dialect, c);
        } catch (SQLException | RuntimeException e) {
            c.close();
            throw e;
        }
    }

    /** Version 1 numbered no rows: each table's row id becomes the sequence number, unique in it. */
    private static void upgradeFromFirst(Connection c, String server) throws SQLException {
        for (String table : List.of("note_access", "mail")) {
            try (Statement s = c.createStatement()) {
                s.executeUpdate("ALTER TABLE " + table + " ADD COLUMN server TEXT");
                s.executeUpdate("ALTER TABLE " + table + " ADD COLUMN seq INTEGER");
            }
            try (PreparedStatement u = c.prepareStatement("UPDATE " + table + " SET server = ?, seq = id")) {
                u.setString(1, server);
                u.executeUpdate();
            }
        }
    }

    /** The database as the answers name it: the file, or the domain database's address. */
    String name() {
        return name;
    }

    Dialect dialect() {
        return dialect;
    }

    /** Writes both lists in one transaction; nothing of them is kept when it fails. */
    void write(Collection<NoteAccess> accesses, Collection<Mail> mails) throws SQLException {
        try {
            for (NoteAccess a : accesses) {
                insertAccess.setString(1, a.server());
                insertAccess.setLong(2, a.seq());
                insertAccess.setLong(3, a.atMicros());
                insertAccess.setString(4, a.path());
                insertAccess.setLong(5, a.noteId());
                insertAccess.setString(6, a.action());
                insertAccess.setString(7, a.who());
                number(insertAccess, 8, a.flags());
                insertAccess.setString(9, a.source());
                insertAccess.setString(10, a.status());
                insertAccess.addBatch();
            }
            if (!accesses.isEmpty()) {
                insertAccess.executeBatch();
            }
            for (Mail m : mails) {
                insertMail.setString(1, m.server());
                insertMail.setLong(2, m.seq());
                insertMail.setLong(3, m.atMicros());
                insertMail.setString(4, m.sender());
                insertMail.setString(5, m.sendTo());
                insertMail.setString(6, m.copyTo());
                insertMail.setLong(7, m.recipients());
                number(insertMail, 8, m.arg2());
                insertMail.setString(9, m.status());
                insertMail.addBatch();
            }
            if (!mails.isEmpty()) {
                insertMail.executeBatch();
            }
            connection.commit();
        } catch (SQLException | RuntimeException e) {
            insertAccess.clearBatch();
            insertMail.clearBatch();
            rollbackQuietly();
            throw e;
        }
    }

    private static void number(PreparedStatement s, int index, Long value) throws SQLException {
        if (value == null) {
            s.setNull(index, Types.BIGINT);
        } else {
            s.setLong(index, value);
        }
    }

    /** The note's last {@code limit} accesses on every server, newest first. */
    List<AccessRow> history(String path, long noteId, int limit) throws SQLException {
        return select("SELECT at_us, server, action, who, source FROM note_access WHERE "
                + dialect.caseBlind("path") + " = " + dialect.caseBlind("?")
                + " AND note_id = ? ORDER BY at_us DESC, id DESC LIMIT ?",
                r -> new AccessRow(r.getLong(1), r.getString(2), r.getString(3), r.getString(4), r.getString(5)),
                path, noteId, limit);
    }

    /** Who opened, updated or deleted the note, by server, user and action; servers by name. */
    List<UserRow> users(String path, long noteId) throws SQLException {
        return select("SELECT server, coalesce(who, ''), action, count(*), max(at_us), max(id) "
                + "FROM note_access WHERE " + dialect.caseBlind("path") + " = " + dialect.caseBlind("?")
                + " AND note_id = ? GROUP BY server, coalesce(who, ''), action ORDER BY 1, 5 DESC, 6 DESC",
                r -> new UserRow(r.getString(1), r.getString(2), r.getString(3), r.getLong(4), r.getLong(5)),
                path, noteId);
    }

    /** The sender's last {@code limit} mails on every server, newest first; the sender is compared ignoring case. */
    List<MailRow> mails(String sender, int limit) throws SQLException {
        return select("SELECT at_us, server, send_to, copy_to, recipients FROM mail WHERE "
                + dialect.caseBlind("sender") + " = " + dialect.caseBlind("?")
                + " ORDER BY at_us DESC, id DESC LIMIT ?",
                r -> new MailRow(r.getLong(1), r.getString(2), r.getString(3), r.getString(4), r.getLong(5)),
                sender, limit);
    }

    /** The highest sequence number stored for the server; 0 when none is. */
    long lastSeq(String server) throws SQLException {
        List<Long> last = select("SELECT coalesce(max(seq), 0) FROM note_access WHERE server = ? UNION ALL "
                + "SELECT coalesce(max(seq), 0) FROM mail WHERE server = ?", r -> r.getLong(1), server, server);
        return last.stream().mapToLong(Long::longValue).max().orElse(0);
    }

    /** How one row of a query becomes a record. */
    private interface RowReader<T> {
        T read(ResultSet r) throws SQLException;
    }

    /** A query's rows, its parameters bound in order; the read ends the transaction it opened. */
    private <T> List<T> select(String sql, RowReader<T> reader, Object... parameters) throws SQLException {
        List<T> rows = new ArrayList<>();
        try (PreparedStatement q = connection.prepareStatement(sql)) {
            for (int i = 0; i < parameters.length; i++) {
                q.setObject(i + 1, parameters[i]);
            }
            try (ResultSet r = q.executeQuery()) {
                while (r.next()) {
                    rows.add(reader.read(r));
                }
            }
            connection.commit();
        } catch (SQLException | RuntimeException e) {
            rollbackQuietly();
            throw e;
        }
        return rows;
    }

    /**
     * Full scans of both tables. Each distinct count is a subquery of its own, which PostgreSQL
     * can answer by hashing; its count(DISTINCT ...) sorts every row.
     */
    Counts counts() throws SQLException {
        return select("SELECT "
                + "(SELECT count(*) FROM note_access), "
                + "(SELECT count(*) FROM (SELECT DISTINCT " + dialect.caseBlind("path") + ", note_id FROM note_access) n), "
                + "(SELECT count(*) FROM (SELECT DISTINCT who FROM note_access WHERE who IS NOT NULL) u), "
                + "(SELECT count(*) FROM mail), "
                + "(SELECT count(*) FROM (SELECT DISTINCT " + dialect.caseBlind("sender") + " FROM mail) s), "
                + "(SELECT count(*) FROM (SELECT server FROM note_access UNION SELECT server FROM mail) s), "
                + "(SELECT min(t) FROM (SELECT min(at_us) AS t FROM note_access UNION ALL SELECT min(at_us) FROM mail) f), "
                + "(SELECT max(t) FROM (SELECT max(at_us) AS t FROM note_access UNION ALL SELECT max(at_us) FROM mail) l)",
                r -> new Counts(r.getLong(1), r.getLong(2), r.getLong(3), r.getLong(4), r.getLong(5), r.getLong(6),
                        r.getLong(7), r.getLong(8))).get(0);
    }

    /**
     * Deletes what the server recorded before {@code micros} (a domain's database holds the other
     * servers' rows too, which they keep for as long as they are set to); the number of rows deleted.
     */
    long deleteBefore(long micros, String server) throws SQLException {
        return update("DELETE FROM note_access WHERE at_us < ? AND server = ?", micros, server)
                + update("DELETE FROM mail WHERE at_us < ? AND server = ?", micros, server);
    }

    /** The spool's oldest rows, at most {@code limit} of each table, in the order they were written. */
    Oldest oldest(int limit) throws SQLException {
        long[] lastIds = new long[2];
        List<NoteAccess> accesses = select("SELECT id, " + ACCESS_COLUMNS + " FROM note_access ORDER BY id LIMIT ?",
                r -> {
                    lastIds[0] = r.getLong(1);
                    return new NoteAccess(r.getString(2), r.getLong(3), r.getLong(4), r.getString(5), r.getLong(6),
                            r.getString(7), r.getString(8), nullable(r, 9), r.getString(10), r.getString(11));
                }, limit);
        List<Mail> mails = select("SELECT id, " + MAIL_COLUMNS + " FROM mail ORDER BY id LIMIT ?",
                r -> {
                    lastIds[1] = r.getLong(1);
                    return new Mail(r.getString(2), r.getLong(3), r.getLong(4), r.getString(5), r.getString(6),
                            r.getString(7), r.getLong(8), nullable(r, 9), r.getString(10));
                }, limit);
        return new Oldest(accesses, mails, lastIds[0], lastIds[1]);
    }

    private static Long nullable(ResultSet r, int column) throws SQLException {
        long v = r.getLong(column);
        return r.wasNull() ? null : v;
    }

    /** Removes from the spool what {@link #oldest} read, once it is stored elsewhere. */
    void forget(Oldest sent) throws SQLException {
        update("DELETE FROM note_access WHERE id <= ?", sent.lastAccessId());
        update("DELETE FROM mail WHERE id <= ?", sent.lastMailId());
    }

    /** The rows of both tables. */
    long rows() throws SQLException {
        return select("SELECT (SELECT count(*) FROM note_access) + (SELECT count(*) FROM mail)", r -> r.getLong(1))
                .get(0);
    }

    /**
     * Keeps the file's used pages under {@code maxBytes}: past it the oldest rows of each table go
     * (so many that a tenth of the limit is free again, so this does not run at every batch) and
     * their pages are given back to the file system. The number of rows removed.
     */
    long trim(long maxBytes) throws SQLException {
        long used = pragma("page_size") * (pragma("page_count") - pragma("freelist_count"));
        if (used <= maxBytes) {
            return 0;
        }
        double share = 1 - 0.9 * maxBytes / used;
        long removed = 0;
        for (String table : List.of("note_access", "mail")) {
            long n = select("SELECT count(*) FROM " + table, r -> r.getLong(1)).get(0);
            long remove = (long) Math.ceil(n * share);
            if (remove > 0) {
                removed += update("DELETE FROM " + table + " WHERE id IN (SELECT id FROM " + table
                        + " ORDER BY id LIMIT ?)", remove);
            }
        }
        try (Statement s = connection.createStatement()) {
            s.execute("PRAGMA incremental_vacuum");
            connection.commit();
        }
        return removed;
    }

    private long pragma(String name) throws SQLException {
        return select("PRAGMA " + name, r -> r.getLong(1)).stream().findFirst().orElse(0L);
    }

    private long update(String sql, Object... parameters) throws SQLException {
        try (PreparedStatement u = connection.prepareStatement(sql)) {
            for (int i = 0; i < parameters.length; i++) {
                u.setObject(i + 1, parameters[i]);
            }
            long n = u.executeUpdate();
            connection.commit();
            return n;
        } catch (SQLException | RuntimeException e) {
            rollbackQuietly();
            throw e;
        }
    }

    /** A broken connection cannot roll back either; the failure that came first is the one reported. */
    private void rollbackQuietly() {
        try {
            connection.rollback();
        } catch (SQLException e) {
            // the connection is gone; its transaction with it
        }
    }

    @Override
    public void close() throws SQLException {
        try {
            insertAccess.close();
            insertMail.close();
        } finally {
            connection.close();
        }
    }
}
