package com.orka.vela.task;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.orka.vela.tasklet.Subscription;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

@Timeout(120)
class CommandInterpreterTest {
    final FakeHost host = new FakeHost();
    final TaskletService service = new TaskletService(host, FakeHost.settings(1, 2));
    final RecordingTasklet echo = new RecordingTasklet("echo", Subscription.events(47), 5);

    @BeforeEach
    void addEcho() throws InterruptedException {
        service.add(echo);
        // work queued behind the start runs once the runner has marked the tasklet running
        CountDownLatch started = new CountDownLatch(1);
        service.find("echo").orElseThrow().submit("sync", started::countDown);
        assertTrue(started.await(FakeHost.WAIT.toSeconds(), TimeUnit.SECONDS));
        assertEquals("start", echo.next());
    }

    @AfterEach
    void tearDown() {
        service.dispose();
    }

    @ParameterizedTest(name = "''{0}''")
    @CsvSource(delimiter = '|', quoteCharacter = '\'', textBlock = """
        # command               | a line of the answer
        help                    | '  run NAME [ARGS]   runs tasklet NAME once now, with ARGS'
        'HELP  '                | '  echo - records for tests'
        help echo               | 'echo: records for tests; events 47, hooks none; every 5 s'
        help nosuch             | No tasklet named nosuch; type list for the tasklets
        list                    | '  echo running; events 47, hooks none; every 5 s; queue 0/1'
        stats                   | 'Messages: 0 host event(s), 0 hook event(s), 0 not read, 1 command(s); 0 tick(s)'
        profile                 | '  queue.name = T'
        ShowProfile             | Profile test (t.properties)
        'echo hi  there '       | 'echo: got hi  there'
        ECHO                    | 'echo: got '
        'run echo a b'          | 'echo: run done'
        run                     | Usage: run NAME [ARGS]
        run nosuch x            | No tasklet named nosuch; type list for the tasklets
        'show status '          | Unknown command: show status; type help for the list of commands
        ''                      | Empty command; type help for the list of commands
        '   '                   | Empty command; type help for the list of commands
        """)
    void everyCommandIsAnswered(String command, String answer) throws InterruptedException {
        service.processCommand(command);
        assertEquals(answer, host.await(answer));
    }

    @Test
    void queueTextsAreEchoedOnOneLineWithControlCharactersEscaped() throws InterruptedException {
        String forged = "2026-12-20 12:00:00  Marlin OSGi Tasklet Container terminated ( profile VELA )";
        String[][] cases = {
            {"nosuchcmd\n" + forged, "Unknown command: nosuchcmd\\n" + forged + ";"},
            {"bad\r\u0007\u0085\u2028x", "Unknown command: bad\\r\\x07\\u0085\\u2028x;"},
            {"help x\u001b[2Jy", "No tasklet named x\\x1b[2Jy;"},
            {"run a\u007f", "No tasklet named a\\x7f;"},
        };
        for (String[] c : cases) {
            host.clear();
            service.processCommand(c[0]);
            String line = host.await(c[1]);
            assertTrue(line.startsWith(c[1]), line);
            assertEquals(1, host.lines().size(), host.lines().toString());
        }
    }

    @Test
    void argumentsReachTheTaskletTrimmed() throws InterruptedException {
        service.processCommand("run echo  a b ");
        assertEquals("run a b", echo.next());
        service.processCommand("echo x ");
        assertEquals("command x", echo.next());
    }

    @Test
    void aBusyTaskletAnswersAtOnceThatTheCommandWasDropped() throws InterruptedException {
        CountDownLatch hold = new CountDownLatch(1);
        echo.gate = hold;
        try {
            service.processCommand("echo one");
            assertEquals("command one", echo.arrived());
            service.processCommand("echo two");
            service.processCommand("echo three");
            host.await("Tasklet echo is busy or stopped; command dropped");
            service.processCommand("run echo");
            host.await("Tasklet echo is busy or stopped; run dropped");
        } finally {
            hold.countDown();
        }
        host.await("echo: got one");
        host.await("echo: got two");
    }

    @Test
    void aTaskletsAnswerIsEscapedOnTheWayToTheLog() throws InterruptedException {
        // the answer echoes the command: an OSC title sequence, NEL and LINE SEPARATOR in it
        service.processCommand("echo a\u001b]0;pwned\u0007b\u0085c\u2028d");
        assertEquals("echo: got a\\x1b]0;pwned\\x07b\\u0085c\\u2028d", host.await("echo: got a"));
    }

    @Test
    void aFloodOfOneKindIsCutToAFewLinesASecondAndCounted() throws InterruptedException {
        long[] now = {0};
        host.clock = () -> now[0];
        host.clear();
        for (int i = 0; i < 100; i++) {
            service.processCommand("nosuch " + i);
            service.processCommand("help nosuch" + i);
        }
        List<String> first = host.lines();
        assertEquals(2 * HostLog.PER_SECOND, first.size(), first.toString());
        assertTrue(first.contains("Unknown command: nosuch 9; type help for the list of commands"), first.toString());

        now[0] = 1_000_000_000L;
        service.processCommand("nosuch again");
        host.out.flush();
        List<String> after = host.lines().subList(first.size(), host.lines().size());
        assertEquals(List.of(
                "Suppressed 90 more line(s) like \"Unknown command ...\" within 1 s",
                "Unknown command: nosuch again; type help for the list of commands",
                "Suppressed 90 more line(s) like \"No tasklet named ...\" within 1 s"), after);

        // lines of no repeated kind are never held back
        host.clear();
        for (int i = 0; i < 30; i++) {
            service.processCommand("list");
        }
        assertEquals(60, host.lines().size());
    }
}
