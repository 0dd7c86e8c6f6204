package com.orka.vela.audit;

import java.nio.file.Path;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import org.sqlite.SQLiteConfig;
import org.sqlite.SQLiteDataSource;

/**
 * The audit's SQLite database: note accesses and mail deposits, written in batches, one
 * transaction each. One thread uses it (the tasklet's), so it holds one connection and its
 * prepared statements for as long as it is open.
 */
final class AuditStore implements AutoCloseable {
    /** The schema this code writes; kept in the database's user_version. */
    static final int SCHEMA_VERSION = 1;

    private static final String[] SCHEMA = {
        """
        CREATE TABLE IF NOT EXISTS note_access (
          id      INTEGER PRIMARY KEY,
          at_us   INTEGER NOT NULL,
          path    TEXT    NOT NULL COLLATE NOCASE,
          note_id INTEGER NOT NULL,
          action  TEXT    NOT NULL CHECK (action IN ('open', 'update', 'delete')),
          who     TEXT,
          flags   INTEGER,
          source  TEXT    NOT NULL,
          status  TEXT    NOT NULL)""",
        "CREATE INDEX IF NOT EXISTS note_access_by_note ON note_access (path, note_id, at_us)",
        """
        CREATE TABLE IF NOT EXISTS mail (
          id         INTEGER PRIMARY KEY,
          at_us      INTEGER NOT NULL,
          sender     TEXT    NOT NULL COLLATE NOCASE,
          send_to    TEXT    NOT NULL,
          copy_to    TEXT    NOT NULL,
          recipients INTEGER NOT NULL,
          arg2       INTEGER,
          status     TEXT    NOT NULL)""",
        "CREATE INDEX IF NOT EXISTS mail_by_sender ON mail (sender, at_us)",
    };

    /** A note access as the audit keeps it. */
    record NoteAccess(long atMicros, String path, long noteId, String action, String who, Long flags,
            String source, String status) {
    }

    /** A mail deposit as the audit keeps it; the recipient lists joined with newlines. */
    record Mail(long atMicros, String sender, List<String> sendTo, List<String> copyTo, Long arg2, String status) {
    }

    /** One row of a note's history, newest first. */
    record AccessRow(long atMicros, String action, String who, String source) {
    }

    /** A note's users: who did what how often, and when last. */
    record UserRow(String who, String action, long count, long lastMicros) {
    }

    /** One mail row. */
    record MailRow(long atMicros, String sendTo, String copyTo, long recipients) {
    }

    /** What "audit stats" shows. */
    record Counts(long accesses, long notes, long users, long mails, long senders, long firstMicros, long lastMicros) {
    }

    private final Path file;
    private final Connection connection;
    private final PreparedStatement insertAccess;
    private final PreparedStatement insertMail;

    private AuditStore(Path file, Connection connection) throws SQLException {
        this.file = file;
        this.connection = connection;
        this.insertAccess = connection.prepareStatement("INSERT INTO note_access "
                + "(at_us, path, note_id, action, who, flags, source, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        this.insertMail = connection.prepareStatement("INSERT INTO mail "
                + "(at_us, sender, send_to, copy_to, recipients, arg2, status) VALUES (?, ?, ?, ?, ?, ?, ?)");
    }

    /**
     * Opens (or creates) the database and brings its schema in place. A database written by a newer
     * schema is refused rather than written into.
     */
    static AuditStore open(Path file) throws SQLException {
        SQLiteConfig config = new SQLiteConfig();
        // the write-ahead log lets a batch commit without rewriting pages twice, and a crash
        // loses at most the batch that was being written
        config.setJournalMode(SQLiteConfig.JournalMode.WAL);
        config.setSynchronous(SQLiteConfig.SynchronousMode.NORMAL);
        config.setBusyTimeout(5000);
        SQLiteDataSource source = new SQLiteDataSource(config);
        source.setUrl("jdbc:sqlite:" + file.toAbsolutePath());
        Connection c = source.getConnection();
        try {
            int version;
            try (Statement s = c.createStatement(); ResultSet r = s.executeQuery("PRAGMA user_version")) {
                version = r.next() ? r.getInt(1) : 0;
            }
            if (version > SCHEMA_VERSION) {
                throw new SQLException(file + " has schema version " + version + "; this audit writes "
                        + SCHEMA_VERSION);
            }
            c.setAutoCommit(false);
            try (Statement s = c.createStatement()) {
                for (String sql : SCHEMA) {
                    s.executeUpdate(sql);
                }
                s.executeUpdate("PRAGMA user_version = " + SCHEMA_VERSION);
            }
            c.commit();
            return new AuditStore(file, c);
        } catch (SQLException | RuntimeException e) {
            c.close();
            throw e;
        }
    }

    Path file() {
        return file;
    }

    /** Writes both lists in one transaction; nothing of them is kept when it fails. */
    void write(Collection<NoteAccess> accesses, Collection<Mail> mails) throws SQLException {
        try {
            for (NoteAccess a : accesses) {
                insertAccess.setLong(1, a.atMicros());
                insertAccess.setString(2, a.path());
                insertAccess.setLong(3, a.noteId());
                insertAccess.setString(4, a.action());
                insertAccess.setString(5, a.who());
                if (a.flags() == null) {
                    insertAccess.setNull(6, java.sql.Types.INTEGER);
                } else {
                    insertAccess.setLong(6, a.flags());
                }
                insertAccess.setString(7, a.source());
                insertAccess.setString(8, a.status());
                insertAccess.addBatch();
            }
            if (!accesses.isEmpty()) {
                insertAccess.executeBatch();
            }
            for (Mail m : mails) {
                insertMail.setLong(1, m.atMicros());
                insertMail.setString(2, m.sender());
                insertMail.setString(3, String.join("\n", m.sendTo()));
                insertMail.setString(4, String.join("\n", m.copyTo()));
                insertMail.setLong(5, m.sendTo().size() + m.copyTo().size());
                if (m.arg2() == null) {
                    insertMail.setNull(6, java.sql.Types.INTEGER);
                } else {
                    insertMail.setLong(6, m.arg2());
                }
                insertMail.setString(7, m.status());
                insertMail.addBatch();
            }
            if (!mails.isEmpty()) {
                insertMail.executeBatch();
            }
            connection.commit();
        } catch (SQLException | RuntimeException e) {
            insertAccess.clearBatch();
            insertMail.clearBatch();
            connection.rollback();
            throw e;
        }
    }

    /** The note's last {@code limit} accesses, newest first. */
    List<AccessRow> history(String path, long noteId, int limit) throws SQLException {
        return select("SELECT at_us, action, who, source FROM note_access "
                + "WHERE path = ? AND note_id = ? ORDER BY at_us DESC, id DESC LIMIT ?",
                r -> new AccessRow(r.getLong(1), r.getString(2), r.getString(3), r.getString(4)), path, noteId, limit);
    }

    /** Who opened, updated or deleted the note (hook events name the user), by user and action. */
    List<UserRow> users(String path, long noteId) throws SQLException {
        return select("SELECT coalesce(who, ''), action, count(*), max(at_us), max(id) "
                + "FROM note_access WHERE path = ? AND note_id = ? GROUP BY 1, 2 ORDER BY 4 DESC, 5 DESC",
                r -> new UserRow(r.getString(1), r.getString(2), r.getLong(3), r.getLong(4)), path, noteId);
    }

    /** The sender's last {@code limit} mails, newest first; the sender is compared ignoring case. */
    List<MailRow> mails(String sender, int limit) throws SQLException {
        return select("SELECT at_us, send_to, copy_to, recipients FROM mail "
                + "WHERE sender = ? ORDER BY at_us DESC, id DESC LIMIT ?",
                r -> new MailRow(r.getLong(1), r.getString(2), r.getString(3), r.getLong(4)), sender, limit);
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
        }
        connection.commit();
        return rows;
    }

    Counts counts() throws SQLException {
        try (Statement s = connection.createStatement(); ResultSet r = s.executeQuery("SELECT "
                + "(SELECT count(*) FROM note_access), "
                + "(SELECT count(*) FROM (SELECT DISTINCT path, note_id FROM note_access)), "
                + "(SELECT count(DISTINCT who) FROM note_access), "
                + "(SELECT count(*) FROM mail), "
                + "(SELECT count(DISTINCT sender) FROM mail), "
                + "(SELECT min(t) FROM (SELECT min(at_us) AS t FROM note_access UNION ALL SELECT min(at_us) FROM mail)), "
                + "(SELECT max(t) FROM (SELECT max(at_us) AS t FROM note_access UNION ALL SELECT max(at_us) FROM mail))")) {
            r.next();
            Counts c = new Counts(r.getLong(1), r.getLong(2), r.getLong(3), r.getLong(4), r.getLong(5),
                    r.getLong(6), r.getLong(7));
            connection.commit();
            return c;
        }
    }

    /** Deletes what was recorded before {@code micros}; the number of rows deleted. */
    long deleteBefore(long micros) throws SQLException {
        try (PreparedStatement a = connection.prepareStatement("DELETE FROM note_access WHERE at_us < ?");
                PreparedStatement m = connection.prepareStatement("DELETE FROM mail WHERE at_us < ?")) {
            a.setLong(1, micros);
            m.setLong(1, micros);
            long n = a.executeUpdate() + (long) m.executeUpdate();
            connection.commit();
            return n;
        } catch (SQLException e) {
            connection.rollback();
            throw e;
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
