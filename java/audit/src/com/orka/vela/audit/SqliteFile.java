package com.orka.vela.audit;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.SQLException;
import org.sqlite.SQLiteConfig;
import org.sqlite.SQLiteDataSource;

/** The audit's SQLite file: its connection settings and the driver's native library, in one place. */
final class SqliteFile {
    private SqliteFile() {
    }

    /** Opens (or creates) the file and brings its schema in place; {@code nativeCopies} as {@link NativeCopies} says. */
    static AuditStore open(Path file, Path nativeCopies, String server) throws SQLException, IOException {
        Path parent = file.toAbsolutePath().getParent();
        if (parent != null) {
            Files.createDirectories(parent);
        }
        SQLiteConfig config = new SQLiteConfig();
        // the write-ahead log lets a batch commit without rewriting pages twice, and a crash
        // loses at most the batch that was being written
        config.setJournalMode(SQLiteConfig.JournalMode.WAL);
        config.setSynchronous(SQLiteConfig.SynchronousMode.NORMAL);
        config.setBusyTimeout(5000);
        // the log is cut back to this after each checkpoint, so the size limit holds for both files
        config.setPragma(SQLiteConfig.Pragma.JOURNAL_SIZE_LIMIT, String.valueOf(4 << 20));
        SQLiteDataSource source = new SQLiteDataSource(config);
        source.setUrl("jdbc:sqlite:" + file.toAbsolutePath());
        NativeCopies.prepare(nativeCopies);
        try {
            return AuditStore.open(file.toString(), Dialect.SQLITE, source.getConnection(), server);
        } finally {
            NativeCopies.clean(nativeCopies);
        }
    }
}
