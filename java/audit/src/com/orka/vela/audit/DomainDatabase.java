package com.orka.vela.audit;

import java.io.IOException;
import java.nio.file.Path;
import java.sql.SQLException;
import java.util.Locale;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * A domain's shared PostgreSQL database: where it is and how the audit signs in. The password
 * comes from a file only the server's user can read, read again at every connection, or, without
 * one, from PostgreSQL's own password file (.pgpass), which the driver reads itself.
 */
final class DomainDatabase {
    static final String PREFIX = "jdbc:postgresql:";
    /** How long a connection may take to open, and a statement to answer, before the database counts as away. */
    static final int CONNECT_SECONDS = 5;
    static final int ANSWER_SECONDS = 60;

    private final String url;
    private final String user;
    private final Path passwordFile;

    /**
     * Checks the settings at once (a password in the address, a bad address, a password file others
     * can read), so that a start with them fails with the reason instead of a server that never stores.
     */
    DomainDatabase(String url, String user, Path passwordFile) throws IOException {
        if (url.toLowerCase(Locale.ROOT).matches(".*[?&]password=.*")) {
            throw new IOException("the audit's url may not carry a password (it would stand in the profile and the "
                    + "host log); name a password file in component.audit.password.file, or use .pgpass");
        }
        this.url = url;
        this.user = user;
        this.passwordFile = passwordFile;
        try {
            source();
        } catch (IllegalArgumentException | SQLException e) {
            throw new IOException("the audit's url " + name() + " is not a PostgreSQL address: " + e.getMessage());
        }
        if (passwordFile != null) {
            PasswordFile.read(passwordFile);
        }
    }

    /** The address without its settings, as the log lines and answers name it. */
    String name() {
        int q = url.indexOf('?');
        return q < 0 ? url : url.substring(0, q);
    }

    private PGSimpleDataSource source() throws SQLException {
        PGSimpleDataSource s = new PGSimpleDataSource();
        s.setURL(url);
        if (user != null) {
            s.setUser(user);
        }
        s.setConnectTimeout(CONNECT_SECONDS);
        s.setLoginTimeout(CONNECT_SECONDS * 2);
        s.setSocketTimeout(ANSWER_SECONDS);
        s.setTcpKeepAlive(true);
        // one statement of many rows per batch instead of one round trip per row
        s.setReWriteBatchedInserts(true);
        return s;
    }

    /** A new connection with the schema in place. */
    AuditStore connect(String server) throws SQLException, IOException {
        PGSimpleDataSource s = source();
        s.setApplicationName("vela audit " + server);
        if (passwordFile != null) {
            s.setPassword(PasswordFile.read(passwordFile));
        }
        return AuditStore.open(name(), Dialect.POSTGRESQL, s.getConnection(), server);
    }
}
