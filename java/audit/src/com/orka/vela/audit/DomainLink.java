package com.orka.vela.audit;

import java.io.IOException;
import java.sql.SQLException;
import java.util.Deque;
import java.util.function.Consumer;

/**
 * The way to a domain's database, with the local spool that holds what waits while the database
 * is away (down, restarting, out of reach, or refusing a batch). Rows are sent in the order they
 * were taken: what the spool holds first, then what waits in memory. A spooled chunk is removed
 * from the spool only after the database committed it; if the answer to that commit is lost, the
 * chunk is sent again and the database passes over the rows it has.
 *
 * <p>One log line when the database goes away and one when it is back, with how many rows waited.
 * While away, a connection is tried again after a pause that grows to {@link #MAX_PAUSE_MILLIS}.
 */
final class DomainLink implements AutoCloseable {
    /** Spooled rows per table sent in one transaction. */
    static final int CHUNK = 2048;
    static final long FIRST_PAUSE_MILLIS = 500;
    static final long MAX_PAUSE_MILLIS = 4000;
    static final int MAX_REASON = 200;

    private final DomainDatabase database;
    private final AuditStore spool;
    private final String server;
    private final Consumer<String> log;
    private AuditStore store;
    private long awaySinceMillis = -1;
    private long nextTryMillis;
    private long pauseMillis = FIRST_PAUSE_MILLIS;
    private long waited;
    private String failure;
    /** Whether the spool may hold rows; it is not asked while it is known to be empty. */
    private boolean spoolWaiting = true;

    DomainLink(DomainDatabase database, AuditStore spool, String server, Consumer<String> log) {
        this.database = database;
        this.spool = spool;
        this.server = server;
        this.log = log;
    }

    AuditStore spool() {
        return spool;
    }

    String name() {
        return database.name();
    }

    /** Why the database is away; null while it is not. */
    String failure() {
        return failure;
    }

    /** The database while it is there; null while it is away. */
    AuditStore current() {
        return store;
    }

    boolean spoolWaiting() {
        return spoolWaiting;
    }

    /**
     * Closes a connection that failed to answer a question: the next delivery opens a new one
     * (and, if that fails too, the database counts as away).
     */
    void reconnect() {
        closeStore();
    }

    long awaySinceMillis() {
        return awaySinceMillis;
    }

    /**
     * The database, with the spool sent and the rows given stored in it and removed from the
     * deques; null while it is away, the rows then moved to the spool. Rows the spool cannot take
     * either stay in the deques (an SQLException says why).
     */
    AuditStore deliver(Deque<AuditStore.NoteAccess> accesses, Deque<AuditStore.Mail> mails) throws SQLException {
        long now = System.currentTimeMillis();
        if (store != null || now >= nextTryMillis) {
            try {
                if (store == null) {
                    store = database.connect(server);
                }
                long sent = spoolWaiting ? send() : 0;
                if (!accesses.isEmpty() || !mails.isEmpty()) {
                    store.write(accesses, mails);
                    accesses.clear();
                    mails.clear();
                }
                if (awaySinceMillis >= 0) {
                    log.accept("the domain database " + name() + " is back after "
                            + (now - awaySinceMillis + 500) / 1000 + " s; " + waited + " record(s) waited in the spool "
                            + spool.name() + " and are stored (" + sent + " sent now)");
                    awaySinceMillis = -1;
                    waited = 0;
                }
                failure = null;
                pauseMillis = FIRST_PAUSE_MILLIS;
                return store;
            } catch (SQLException | IOException | RuntimeException e) {
                away(now, e);
            }
        }
        int n = accesses.size() + mails.size();
        spoolWaiting = true;
        spool.write(accesses, mails);
        accesses.clear();
        mails.clear();
        waited += n;
        return null;
    }

    /** What the spool holds, chunk by chunk; the number of rows sent. */
    private long send() throws SQLException {
        long sent = 0;
        while (true) {
            AuditStore.Oldest chunk = spool.oldest(CHUNK);
            if (chunk.size() == 0) {
                spoolWaiting = false;
                return sent;
            }
            store.write(chunk.accesses(), chunk.mails());
            spool.forget(chunk);
            sent += chunk.size();
        }
    }

    /**
     * The first line of what the driver said, at most {@link #MAX_REASON} characters: a refused
     * batch's own message repeats the whole statement with its values, the cause comes after it.
     */
    static String reason(Exception e) {
        Exception why = e instanceof SQLException s && s.getNextException() != null ? s.getNextException() : e;
        String text = why.getMessage() == null ? why.getClass().getSimpleName() : why.getMessage().strip();
        int end = text.indexOf('\n');
        text = end < 0 ? text : text.substring(0, end);
        return text.length() <= MAX_REASON ? text : text.substring(0, MAX_REASON) + "...";
    }

    private void away(long now, Exception e) {
        failure = reason(e);
        closeStore();
        if (awaySinceMillis < 0) {
            awaySinceMillis = now;
            try {
                waited = spool.rows();
            } catch (SQLException ignored) {
                waited = 0;
            }
            log.accept("the domain database " + name() + " is away (" + failure + "); records wait in the spool "
                    + spool.name() + " until it is back");
        }
        nextTryMillis = now + pauseMillis;
        pauseMillis = Math.min(MAX_PAUSE_MILLIS, pauseMillis * 2);
    }

    private void closeStore() {
        if (store != null) {
            try {
                store.close();
            } catch (SQLException ignored) {
                // a connection that broke closes as it can
            }
            store = null;
        }
    }

    @Override
    public void close() throws SQLException {
        closeStore();
        spool.close();
    }
}
