package com.orka.vela.audit;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.UserPrincipal;
import java.util.EnumSet;
import java.util.Set;

/**
 * The database password, from a file that only the server's user can read: the profile names the
 * file, never the password, so neither the profile nor the host log holds it.
 */
final class PasswordFile {
    /** Who besides the owner may read the file on Windows: the system and the administrators, as everywhere. */
    private static final Set<String> TRUSTED = Set.of("NT AUTHORITY\\SYSTEM", "BUILTIN\\Administrators");
    /** A longer file is no password file. */
    private static final long MAX_BYTES = 4096;

    private PasswordFile() {
    }

    /** The file's first line; an IOException whose message says why the file is refused. */
    static String read(Path file) throws IOException {
        if (!Files.isRegularFile(file)) {
            throw new IOException("the password file " + file + " does not exist or is no file");
        }
        checkPrivate(file);
        if (Files.size(file) > MAX_BYTES) {
            throw new IOException("the password file " + file + " is longer than " + MAX_BYTES + " bytes");
        }
        String text = Files.readString(file, StandardCharsets.UTF_8);
        int end = text.indexOf('\n');
        String line = (end < 0 ? text : text.substring(0, end)).replaceFirst("\r$", "");
        if (line.isEmpty()) {
            throw new IOException("the password file " + file + " is empty");
        }
        return line;
    }

    private static void checkPrivate(Path file) throws IOException {
        UserPrincipal owner = Files.getOwner(file);
        String me = System.getProperty("user.name");
        PosixFileAttributeView posix = Files.getFileAttributeView(file, PosixFileAttributeView.class);
        if (posix != null) {
            Set<PosixFilePermission> others = EnumSet.copyOf(posix.readAttributes().permissions());
            others.retainAll(EnumSet.of(PosixFilePermission.GROUP_READ, PosixFilePermission.GROUP_WRITE,
                    PosixFilePermission.GROUP_EXECUTE, PosixFilePermission.OTHERS_READ,
                    PosixFilePermission.OTHERS_WRITE, PosixFilePermission.OTHERS_EXECUTE));
            if (!others.isEmpty()) {
                throw new IOException("the password file " + file + " is refused: others than its owner may use it "
                        + "(permissions " + java.nio.file.attribute.PosixFilePermissions.toString(
                                posix.readAttributes().permissions()) + "; make it 600)");
            }
            if (!owner.getName().equals(me)) {
                throw new IOException("the password file " + file + " is refused: it belongs to " + owner.getName()
                        + ", not to the server's user " + me);
            }
            return;
        }
        AclFileAttributeView acl = Files.getFileAttributeView(file, AclFileAttributeView.class);
        if (acl == null) {
            throw new IOException("the password file " + file + " is refused: who may read it cannot be told here");
        }
        for (AclEntry e : acl.getAcl()) {
            boolean reads = e.permissions().contains(AclEntryPermission.READ_DATA);
            String who = e.principal().getName();
            if (e.type() == AclEntryType.ALLOW && reads && !e.principal().equals(owner) && !TRUSTED.contains(who)) {
                throw new IOException("the password file " + file + " is refused: " + who + " may read it");
            }
        }
    }
}
