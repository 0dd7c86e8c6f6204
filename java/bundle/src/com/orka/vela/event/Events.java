package com.orka.vela.event;

import java.util.List;

/**
 * Every host event the event extension reports, by name, with its fields' names and a typed
 * reader for each: {@code Subscription.events(Events.NOTE_OPENED)},
 * {@code Events.NoteOpened.path(event)}. A misspelt name does not compile, where
 * {@code event.text("paht")} answers null. Readers answer null (or the fallback) when the field
 * is missing: a malformed, unknown or cut event. Made from the event table, {@link EventLayouts},
 * by EventsSource in the tests, which also check that the two agree: change the table, then
 * make this file again.
 */
public final class Events {
    private Events() {
    }

    /** 1: database created. */
    public static final int DATABASE_CREATED = 1;

    /** 2: database opened. */
    public static final int DATABASE_OPENED = 2;

    /** 3: user session started. */
    public static final int USER_SESSION_STARTED = 3;

    /** 4: console command entered. */
    public static final int CONSOLE_COMMAND_ENTERED = 4;

    /** 5: database access level checked. */
    public static final int DATABASE_ACCESS_LEVEL_CHECKED = 5;

    /** 6: note created. */
    public static final int NOTE_CREATED = 6;

    /** 7: database closed. */
    public static final int DATABASE_CLOSED = 7;

    /** 8: database about to be changed. */
    public static final int DATABASE_ABOUT_TO_BE_CHANGED = 8;

    /** 10: database statistics taken. */
    public static final int DATABASE_STATISTICS_TAKEN = 10;

    /** 12: database searched. */
    public static final int DATABASE_SEARCHED = 12;

    /** 13: full-text query run. */
    public static final int FULL_TEXT_QUERY_RUN = 13;

    /** 23: network session opened. */
    public static final int NETWORK_SESSION_OPENED = 23;

    /** 24: database handle passed on. */
    public static final int DATABASE_HANDLE_PASSED_ON = 24;

    /** 47: note opened. */
    public static final int NOTE_OPENED = 47;

    /** 50: view index rebuilt. */
    public static final int VIEW_INDEX_REBUILT = 50;

    /** 54: name looked up. */
    public static final int NAME_LOOKED_UP = 54;

    /** 59: database compacted. */
    public static final int DATABASE_COMPACTED = 59;

    /** 63: server task started. */
    public static final int SERVER_TASK_STARTED = 63;

    /** 64: database replica settings changed. */
    public static final int DATABASE_REPLICA_SETTINGS_CHANGED = 64;

    /** 69: server statistics collected. */
    public static final int SERVER_STATISTICS_COLLECTED = 69;

    /** 70: note read. */
    public static final int NOTE_READ = 70;

    /** 75: note moved into folder. */
    public static final int NOTE_MOVED_INTO_FOLDER = 75;

    /** 83: mail deposited. */
    public static final int MAIL_DEPOSITED = 83;

    /** 90: server shutdown requested. */
    public static final int SERVER_SHUTDOWN_REQUESTED = 90;

    /** 102: note updated. */
    public static final int NOTE_UPDATED = 102;

    /** 121: secure session opened. */
    public static final int SECURE_SESSION_OPENED = 121;

    /** 124: response note created. */
    public static final int RESPONSE_NOTE_CREATED = 124;

    /** 127: note copied to another database. */
    public static final int NOTE_COPIED_TO_ANOTHER_DATABASE = 127;

    /** 128: note signed. */
    public static final int NOTE_SIGNED = 128;

    /** 129: note form computed. */
    public static final int NOTE_FORM_COMPUTED = 129;

    /** 130: item read. */
    public static final int ITEM_READ = 130;

    /** 131: item changed. */
    public static final int ITEM_CHANGED = 131;

    /** 136: database replicated since a time. */
    public static final int DATABASE_REPLICATED_SINCE_A_TIME = 136;

    /** 137: replication pass finished. */
    public static final int REPLICATION_PASS_FINISHED = 137;

    /** 138: database copied. */
    public static final int DATABASE_COPIED = 138;

    /** 139: design refreshed from template. */
    public static final int DESIGN_REFRESHED_FROM_TEMPLATE = 139;

    /** 140: design replaced from template. */
    public static final int DESIGN_REPLACED_FROM_TEMPLATE = 140;

    /** 144: directory database refreshed. */
    public static final int DIRECTORY_DATABASE_REFRESHED = 144;

    /** 164: note deleted. */
    public static final int NOTE_DELETED = 164;

    /** 170: database quota checked. */
    public static final int DATABASE_QUOTA_CHECKED = 170;

    /** 209: view refreshed. */
    public static final int VIEW_REFRESHED = 209;

    /** 223: mail routed into the mailbox. */
    public static final int MAIL_ROUTED_INTO_THE_MAILBOX = 223;

    /** 224: user authenticated over a protocol. */
    public static final int USER_AUTHENTICATED_OVER_A_PROTOCOL = 224;

    /** 225: protocol session ended. */
    public static final int PROTOCOL_SESSION_ENDED = 225;

    /** 226: agent ran on a note. */
    public static final int AGENT_RAN_ON_A_NOTE = 226;

    /** 227: server timer fired. */
    public static final int SERVER_TIMER_FIRED = 227;

    /** 244: note unread marks changed. */
    public static final int NOTE_UNREAD_MARKS_CHANGED = 244;

    /** 251: note attachment detached. */
    public static final int NOTE_ATTACHMENT_DETACHED = 251;

    /** 252: item appended. */
    public static final int ITEM_APPENDED = 252;

    /** 256: database option set. */
    public static final int DATABASE_OPTION_SET = 256;

    /** 257: database option cleared. */
    public static final int DATABASE_OPTION_CLEARED = 257;

    /** Event 1, database created: path text. */
    public static final class DatabaseCreated {
        public static final int ID = 1;
        public static final String PATH = "path";

        private DatabaseCreated() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }
    }

    /** Event 2, database opened: path text. */
    public static final class DatabaseOpened {
        public static final int ID = 2;
        public static final String PATH = "path";

        private DatabaseOpened() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }
    }

    /** Event 3, user session started: arg0 text, arg1 number, arg2 bool. */
    public static final class UserSessionStarted {
        public static final int ID = 3;
        public static final String ARG0 = "arg0";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";

        private UserSessionStarted() {
        }

        public static String arg0(Event event) {
            return event.text(ARG0);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static Boolean arg2(Event event) {
            return event.field(ARG2).map(f -> f.value() instanceof Boolean v ? v : null).orElse(null);
        }
    }

    /** Event 4, console command entered: arg0 text. */
    public static final class ConsoleCommandEntered {
        public static final int ID = 4;
        public static final String ARG0 = "arg0";

        private ConsoleCommandEntered() {
        }

        public static String arg0(Event event) {
            return event.text(ARG0);
        }
    }

    /** Event 5, database access level checked: path text, arg1 number, arg2 number. */
    public static final class DatabaseAccessLevelChecked {
        public static final int ID = 5;
        public static final String PATH = "path";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";

        private DatabaseAccessLevelChecked() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }
    }

    /** Event 6, note created: path text, noteId number. */
    public static final class NoteCreated {
        public static final int ID = 6;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";

        private NoteCreated() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }
    }

    /** Event 7, database closed: path text. */
    public static final class DatabaseClosed {
        public static final int ID = 7;
        public static final String PATH = "path";

        private DatabaseClosed() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }
    }

    /** Event 8, database about to be changed: path text, arg1 number, arg2 number. */
    public static final class DatabaseAboutToBeChanged {
        public static final int ID = 8;
        public static final String PATH = "path";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";

        private DatabaseAboutToBeChanged() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }
    }

    /** Event 10, database statistics taken: path text, arg1.1 number, arg1.2 number, arg1.3 number, arg1.4 number, arg2 number. */
    public static final class DatabaseStatisticsTaken {
        public static final int ID = 10;
        public static final String PATH = "path";
        public static final String ARG1_1 = "arg1.1";
        public static final String ARG1_2 = "arg1.2";
        public static final String ARG1_3 = "arg1.3";
        public static final String ARG1_4 = "arg1.4";
        public static final String ARG2 = "arg2";

        private DatabaseStatisticsTaken() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1_1(Event event, long fallback) {
            return event.number(ARG1_1, fallback);
        }

        public static long arg1_2(Event event, long fallback) {
            return event.number(ARG1_2, fallback);
        }

        public static long arg1_3(Event event, long fallback) {
            return event.number(ARG1_3, fallback);
        }

        public static long arg1_4(Event event, long fallback) {
            return event.number(ARG1_4, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }
    }

    /** Event 12, database searched: path text, arg1 number, arg2 text, arg3.1 number, arg3.2 number, arg3.3 number, arg3.4 number. */
    public static final class DatabaseSearched {
        public static final int ID = 12;
        public static final String PATH = "path";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";
        public static final String ARG3_1 = "arg3.1";
        public static final String ARG3_2 = "arg3.2";
        public static final String ARG3_3 = "arg3.3";
        public static final String ARG3_4 = "arg3.4";

        private DatabaseSearched() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static String arg2(Event event) {
            return event.text(ARG2);
        }

        public static long arg3_1(Event event, long fallback) {
            return event.number(ARG3_1, fallback);
        }

        public static long arg3_2(Event event, long fallback) {
            return event.number(ARG3_2, fallback);
        }

        public static long arg3_3(Event event, long fallback) {
            return event.number(ARG3_3, fallback);
        }

        public static long arg3_4(Event event, long fallback) {
            return event.number(ARG3_4, fallback);
        }
    }

    /** Event 13, full-text query run: path text, arg3 text, arg4 number, arg5 number, arg7.1 number. */
    public static final class FullTextQueryRun {
        public static final int ID = 13;
        public static final String PATH = "path";
        public static final String ARG3 = "arg3";
        public static final String ARG4 = "arg4";
        public static final String ARG5 = "arg5";
        public static final String ARG7_1 = "arg7.1";

        private FullTextQueryRun() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static String arg3(Event event) {
            return event.text(ARG3);
        }

        public static long arg4(Event event, long fallback) {
            return event.number(ARG4, fallback);
        }

        public static long arg5(Event event, long fallback) {
            return event.number(ARG5, fallback);
        }

        public static long arg7_1(Event event, long fallback) {
            return event.number(ARG7_1, fallback);
        }
    }

    /** Event 23, network session opened: arg0 text, arg1 number, arg2.1 number, arg2.2 number. */
    public static final class NetworkSessionOpened {
        public static final int ID = 23;
        public static final String ARG0 = "arg0";
        public static final String ARG1 = "arg1";
        public static final String ARG2_1 = "arg2.1";
        public static final String ARG2_2 = "arg2.2";

        private NetworkSessionOpened() {
        }

        public static String arg0(Event event) {
            return event.text(ARG0);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static long arg2_1(Event event, long fallback) {
            return event.number(ARG2_1, fallback);
        }

        public static long arg2_2(Event event, long fallback) {
            return event.number(ARG2_2, fallback);
        }
    }

    /** Event 24, database handle passed on: path text, handleNumber number. */
    public static final class DatabaseHandlePassedOn {
        public static final int ID = 24;
        public static final String PATH = "path";
        public static final String HANDLE_NUMBER = "handleNumber";

        private DatabaseHandlePassedOn() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long handleNumber(Event event, long fallback) {
            return event.number(HANDLE_NUMBER, fallback);
        }
    }

    /** Event 47, note opened: path text, noteId number, arg1 number. */
    public static final class NoteOpened {
        public static final int ID = 47;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG1 = "arg1";

        private NoteOpened() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }
    }

    /** Event 50, view index rebuilt: viewDbPath text, dataDbPath text, arg2 number, arg3 number. */
    public static final class ViewIndexRebuilt {
        public static final int ID = 50;
        public static final String VIEW_DB_PATH = "viewDbPath";
        public static final String DATA_DB_PATH = "dataDbPath";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";

        private ViewIndexRebuilt() {
        }

        public static String viewDbPath(Event event) {
            return event.text(VIEW_DB_PATH);
        }

        public static String dataDbPath(Event event) {
            return event.text(DATA_DB_PATH);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }
    }

    /** Event 54, name looked up: arg0 text, arg1 text. */
    public static final class NameLookedUp {
        public static final int ID = 54;
        public static final String ARG0 = "arg0";
        public static final String ARG1 = "arg1";

        private NameLookedUp() {
        }

        public static String arg0(Event event) {
            return event.text(ARG0);
        }

        public static String arg1(Event event) {
            return event.text(ARG1);
        }
    }

    /** Event 59, database compacted: path text. */
    public static final class DatabaseCompacted {
        public static final int ID = 59;
        public static final String PATH = "path";

        private DatabaseCompacted() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }
    }

    /** Event 63, server task started: arg0 text, arg1 number. */
    public static final class ServerTaskStarted {
        public static final int ID = 63;
        public static final String ARG0 = "arg0";
        public static final String ARG1 = "arg1";

        private ServerTaskStarted() {
        }

        public static String arg0(Event event) {
            return event.text(ARG0);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }
    }

    /** Event 64, database replica settings changed: path text, arg1 number, arg2 number, arg3 number. */
    public static final class DatabaseReplicaSettingsChanged {
        public static final int ID = 64;
        public static final String PATH = "path";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";

        private DatabaseReplicaSettingsChanged() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }
    }

    /** Event 69, server statistics collected: no fields. */
    public static final class ServerStatisticsCollected {
        public static final int ID = 69;

        private ServerStatisticsCollected() {
        }
    }

    /** Event 70, note read: path text, noteId number, arg1 number. */
    public static final class NoteRead {
        public static final int ID = 70;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG1 = "arg1";

        private NoteRead() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }
    }

    /** Event 75, note moved into folder: path text, noteId number. */
    public static final class NoteMovedIntoFolder {
        public static final int ID = 75;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";

        private NoteMovedIntoFolder() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }
    }

    /** Event 83, mail deposited: from text, sendTo list, copyTo list, arg2 number. */
    public static final class MailDeposited {
        public static final int ID = 83;
        public static final String FROM = "from";
        public static final String SEND_TO = "sendTo";
        public static final String COPY_TO = "copyTo";
        public static final String ARG2 = "arg2";

        private MailDeposited() {
        }

        public static String from(Event event) {
            return event.text(FROM);
        }

        public static List<String> sendTo(Event event) {
            return event.list(SEND_TO);
        }

        public static List<String> copyTo(Event event) {
            return event.list(COPY_TO);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }
    }

    /** Event 90, server shutdown requested: no fields. */
    public static final class ServerShutdownRequested {
        public static final int ID = 90;

        private ServerShutdownRequested() {
        }
    }

    /** Event 102, note updated: path text, noteId number, arg1 number. */
    public static final class NoteUpdated {
        public static final int ID = 102;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG1 = "arg1";

        private NoteUpdated() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }
    }

    /** Event 121, secure session opened: arg0 text, arg1 number, arg2.1 number, arg2.2 number. */
    public static final class SecureSessionOpened {
        public static final int ID = 121;
        public static final String ARG0 = "arg0";
        public static final String ARG1 = "arg1";
        public static final String ARG2_1 = "arg2.1";
        public static final String ARG2_2 = "arg2.2";

        private SecureSessionOpened() {
        }

        public static String arg0(Event event) {
            return event.text(ARG0);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static long arg2_1(Event event, long fallback) {
            return event.number(ARG2_1, fallback);
        }

        public static long arg2_2(Event event, long fallback) {
            return event.number(ARG2_2, fallback);
        }
    }

    /** Event 124, response note created: path text, noteIdRequest number, noteIdResponse number. */
    public static final class ResponseNoteCreated {
        public static final int ID = 124;
        public static final String PATH = "path";
        public static final String NOTE_ID_REQUEST = "noteIdRequest";
        public static final String NOTE_ID_RESPONSE = "noteIdResponse";

        private ResponseNoteCreated() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteIdRequest(Event event, long fallback) {
            return event.number(NOTE_ID_REQUEST, fallback);
        }

        public static long noteIdResponse(Event event, long fallback) {
            return event.number(NOTE_ID_RESPONSE, fallback);
        }
    }

    /** Event 127, note copied to another database: srcPath text, arg3 number, destPath text. */
    public static final class NoteCopiedToAnotherDatabase {
        public static final int ID = 127;
        public static final String SRC_PATH = "srcPath";
        public static final String ARG3 = "arg3";
        public static final String DEST_PATH = "destPath";

        private NoteCopiedToAnotherDatabase() {
        }

        public static String srcPath(Event event) {
            return event.text(SRC_PATH);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }

        public static String destPath(Event event) {
            return event.text(DEST_PATH);
        }
    }

    /** Event 128, note signed: path text, noteId number. */
    public static final class NoteSigned {
        public static final int ID = 128;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";

        private NoteSigned() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }
    }

    /** Event 129, note form computed: path text, noteId number, arg3 text, arg4 text, arg5 number. */
    public static final class NoteFormComputed {
        public static final int ID = 129;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG3 = "arg3";
        public static final String ARG4 = "arg4";
        public static final String ARG5 = "arg5";

        private NoteFormComputed() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static String arg3(Event event) {
            return event.text(ARG3);
        }

        public static String arg4(Event event) {
            return event.text(ARG4);
        }

        public static long arg5(Event event, long fallback) {
            return event.number(ARG5, fallback);
        }
    }

    /** Event 130, item read: path text, noteId number, itemName text. */
    public static final class ItemRead {
        public static final int ID = 130;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ITEM_NAME = "itemName";

        private ItemRead() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static String itemName(Event event) {
            return event.text(ITEM_NAME);
        }
    }

    /** Event 131, item changed: path text, noteId number, itemName text, arg3 text. */
    public static final class ItemChanged {
        public static final int ID = 131;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ITEM_NAME = "itemName";
        public static final String ARG3 = "arg3";

        private ItemChanged() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static String itemName(Event event) {
            return event.text(ITEM_NAME);
        }

        public static String arg3(Event event) {
            return event.text(ARG3);
        }
    }

    /** Event 136, database replicated since a time: srcPath text, destPath text, since text, arg4 number. */
    public static final class DatabaseReplicatedSinceATime {
        public static final int ID = 136;
        public static final String SRC_PATH = "srcPath";
        public static final String DEST_PATH = "destPath";
        public static final String SINCE = "since";
        public static final String ARG4 = "arg4";

        private DatabaseReplicatedSinceATime() {
        }

        public static String srcPath(Event event) {
            return event.text(SRC_PATH);
        }

        public static String destPath(Event event) {
            return event.text(DEST_PATH);
        }

        public static String since(Event event) {
            return event.text(SINCE);
        }

        public static long arg4(Event event, long fallback) {
            return event.number(ARG4, fallback);
        }
    }

    /** Event 137, replication pass finished: srcPath text, destPath text, arg2 number, arg3 number, arg4 number. */
    public static final class ReplicationPassFinished {
        public static final int ID = 137;
        public static final String SRC_PATH = "srcPath";
        public static final String DEST_PATH = "destPath";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";
        public static final String ARG4 = "arg4";

        private ReplicationPassFinished() {
        }

        public static String srcPath(Event event) {
            return event.text(SRC_PATH);
        }

        public static String destPath(Event event) {
            return event.text(DEST_PATH);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }

        public static long arg4(Event event, long fallback) {
            return event.number(ARG4, fallback);
        }
    }

    /** Event 138, database copied: srcPath text, destPath text. */
    public static final class DatabaseCopied {
        public static final int ID = 138;
        public static final String SRC_PATH = "srcPath";
        public static final String DEST_PATH = "destPath";

        private DatabaseCopied() {
        }

        public static String srcPath(Event event) {
            return event.text(SRC_PATH);
        }

        public static String destPath(Event event) {
            return event.text(DEST_PATH);
        }
    }

    /** Event 139, design refreshed from template: srcPath text, destPath text, arg2 text, arg3 number. */
    public static final class DesignRefreshedFromTemplate {
        public static final int ID = 139;
        public static final String SRC_PATH = "srcPath";
        public static final String DEST_PATH = "destPath";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";

        private DesignRefreshedFromTemplate() {
        }

        public static String srcPath(Event event) {
            return event.text(SRC_PATH);
        }

        public static String destPath(Event event) {
            return event.text(DEST_PATH);
        }

        public static String arg2(Event event) {
            return event.text(ARG2);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }
    }

    /** Event 140, design replaced from template: srcPath text, destPath text, arg2 text, arg3 number. */
    public static final class DesignReplacedFromTemplate {
        public static final int ID = 140;
        public static final String SRC_PATH = "srcPath";
        public static final String DEST_PATH = "destPath";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";

        private DesignReplacedFromTemplate() {
        }

        public static String srcPath(Event event) {
            return event.text(SRC_PATH);
        }

        public static String destPath(Event event) {
            return event.text(DEST_PATH);
        }

        public static String arg2(Event event) {
            return event.text(ARG2);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }
    }

    /** Event 144, directory database refreshed: path text. */
    public static final class DirectoryDatabaseRefreshed {
        public static final int ID = 144;
        public static final String PATH = "path";

        private DirectoryDatabaseRefreshed() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }
    }

    /** Event 164, note deleted: path text, noteId number, arg1 number. */
    public static final class NoteDeleted {
        public static final int ID = 164;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG1 = "arg1";

        private NoteDeleted() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }
    }

    /** Event 170, database quota checked: path text, arg1 number. */
    public static final class DatabaseQuotaChecked {
        public static final int ID = 170;
        public static final String PATH = "path";
        public static final String ARG1 = "arg1";

        private DatabaseQuotaChecked() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }
    }

    /** Event 209, view refreshed: viewDbPath text, dataDbPath text, arg2 number, arg3 number, arg5 number. */
    public static final class ViewRefreshed {
        public static final int ID = 209;
        public static final String VIEW_DB_PATH = "viewDbPath";
        public static final String DATA_DB_PATH = "dataDbPath";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";
        public static final String ARG5 = "arg5";

        private ViewRefreshed() {
        }

        public static String viewDbPath(Event event) {
            return event.text(VIEW_DB_PATH);
        }

        public static String dataDbPath(Event event) {
            return event.text(DATA_DB_PATH);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }

        public static long arg5(Event event, long fallback) {
            return event.number(ARG5, fallback);
        }
    }

    /** Event 223, mail routed into the mailbox: mailBoxDbPath text, arg1 number. */
    public static final class MailRoutedIntoTheMailbox {
        public static final int ID = 223;
        public static final String MAIL_BOX_DB_PATH = "mailBoxDbPath";
        public static final String ARG1 = "arg1";

        private MailRoutedIntoTheMailbox() {
        }

        public static String mailBoxDbPath(Event event) {
            return event.text(MAIL_BOX_DB_PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }
    }

    /** Event 224, user authenticated over a protocol: arg0 number, arg1 text, arg2 text, arg3 number, arg4 text, arg5 number. */
    public static final class UserAuthenticatedOverAProtocol {
        public static final int ID = 224;
        public static final String ARG0 = "arg0";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";
        public static final String ARG4 = "arg4";
        public static final String ARG5 = "arg5";

        private UserAuthenticatedOverAProtocol() {
        }

        public static long arg0(Event event, long fallback) {
            return event.number(ARG0, fallback);
        }

        public static String arg1(Event event) {
            return event.text(ARG1);
        }

        public static String arg2(Event event) {
            return event.text(ARG2);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }

        public static String arg4(Event event) {
            return event.text(ARG4);
        }

        public static long arg5(Event event, long fallback) {
            return event.number(ARG5, fallback);
        }
    }

    /** Event 225, protocol session ended: arg0 number, arg1 text, arg2 number, arg3 text, arg4 number. */
    public static final class ProtocolSessionEnded {
        public static final int ID = 225;
        public static final String ARG0 = "arg0";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";
        public static final String ARG4 = "arg4";

        private ProtocolSessionEnded() {
        }

        public static long arg0(Event event, long fallback) {
            return event.number(ARG0, fallback);
        }

        public static String arg1(Event event) {
            return event.text(ARG1);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }

        public static String arg3(Event event) {
            return event.text(ARG3);
        }

        public static long arg4(Event event, long fallback) {
            return event.number(ARG4, fallback);
        }
    }

    /** Event 226, agent ran on a note: arg0 number, path text, noteId number, arg2 text, arg3 number. */
    public static final class AgentRanOnANote {
        public static final int ID = 226;
        public static final String ARG0 = "arg0";
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";

        private AgentRanOnANote() {
        }

        public static long arg0(Event event, long fallback) {
            return event.number(ARG0, fallback);
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static String arg2(Event event) {
            return event.text(ARG2);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }
    }

    /** Event 227, server timer fired: arg0 number. */
    public static final class ServerTimerFired {
        public static final int ID = 227;
        public static final String ARG0 = "arg0";

        private ServerTimerFired() {
        }

        public static long arg0(Event event, long fallback) {
            return event.number(ARG0, fallback);
        }
    }

    /** Event 244, note unread marks changed: path text, noteId number, arg2 number, arg3 number, arg4 number. */
    public static final class NoteUnreadMarksChanged {
        public static final int ID = 244;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG2 = "arg2";
        public static final String ARG3 = "arg3";
        public static final String ARG4 = "arg4";

        private NoteUnreadMarksChanged() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }

        public static long arg4(Event event, long fallback) {
            return event.number(ARG4, fallback);
        }
    }

    /** Event 251, note attachment detached: path text, noteId number, arg2 number. */
    public static final class NoteAttachmentDetached {
        public static final int ID = 251;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG2 = "arg2";

        private NoteAttachmentDetached() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }
    }

    /** Event 252, item appended: path text, noteId number, arg3 number, itemName text, arg5 text. */
    public static final class ItemAppended {
        public static final int ID = 252;
        public static final String PATH = "path";
        public static final String NOTE_ID = "noteId";
        public static final String ARG3 = "arg3";
        public static final String ITEM_NAME = "itemName";
        public static final String ARG5 = "arg5";

        private ItemAppended() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long noteId(Event event, long fallback) {
            return event.number(NOTE_ID, fallback);
        }

        public static long arg3(Event event, long fallback) {
            return event.number(ARG3, fallback);
        }

        public static String itemName(Event event) {
            return event.text(ITEM_NAME);
        }

        public static String arg5(Event event) {
            return event.text(ARG5);
        }
    }

    /** Event 256, database option set: path text, arg1 number, arg2 number. */
    public static final class DatabaseOptionSet {
        public static final int ID = 256;
        public static final String PATH = "path";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";

        private DatabaseOptionSet() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }
    }

    /** Event 257, database option cleared: path text, arg1 number, arg2 number. */
    public static final class DatabaseOptionCleared {
        public static final int ID = 257;
        public static final String PATH = "path";
        public static final String ARG1 = "arg1";
        public static final String ARG2 = "arg2";

        private DatabaseOptionCleared() {
        }

        public static String path(Event event) {
            return event.text(PATH);
        }

        public static long arg1(Event event, long fallback) {
            return event.number(ARG1, fallback);
        }

        public static long arg2(Event event, long fallback) {
            return event.number(ARG2, fallback);
        }
    }
}
