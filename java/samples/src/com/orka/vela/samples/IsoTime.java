package com.orka.vela.samples;

/**
 * UTC instants as ISO-8601 with microseconds, always 27 characters ("2026-12-20T05:43:41.123456Z"),
 * appended without making objects: the journal writes two per event. An instance keeps the text of
 * the last second it wrote, so that the date and time of day are worked out once a second rather
 * than twice an event; one thread uses an instance.
 */
final class IsoTime {
    static final int WIDTH = 27;
    /** "YYYY-MM-DDTHH:MM:SS.", the part shared by every instant of one second. */
    private static final int SECOND_WIDTH = 20;
    /** The seconds of 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: outside them the text is clamped. */
    private static final long FIRST_SECOND = -62_167_219_200L;
    private static final long LAST_SECOND = 253_402_300_799L;

    private long second = Long.MIN_VALUE;
    private final byte[] secondText = new byte[SECOND_WIDTH];

    /** Appends the instant {@code epochSecond} + {@code nano}; years outside 0000 to 9999 are clamped to them. */
    void appendTo(Utf8Line out, long epochSecond, int nano) {
        if (epochSecond == second) {
            out.ascii(secondText, SECOND_WIDTH);
            out.digits(nano / 1000, 6);
            out.ascii('Z');
            return;
        }
        int start = out.length();
        append(out, epochSecond, nano);
        if (epochSecond >= FIRST_SECOND && epochSecond <= LAST_SECOND) {
            System.arraycopy(out.bytes(), start, secondText, 0, SECOND_WIDTH);
            second = epochSecond;
        }
    }

    /** As {@link #appendTo}, worked out in full. */
    static void append(Utf8Line out, long epochSecond, int nano) {
        long days = Math.floorDiv(epochSecond, 86_400L);
        int secondOfDay = (int) Math.floorMod(epochSecond, 86_400L);
        // civil date from days since 1970-01-01, in 400-year eras starting on 0000-03-01
        long z = days + 719_468L;
        long era = Math.floorDiv(z, 146_097L);
        long dayOfEra = z - era * 146_097L;
        long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36_524 - dayOfEra / 146_096) / 365;
        long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        long mp = (5 * dayOfYear + 2) / 153;
        int day = (int) (dayOfYear - (153 * mp + 2) / 5 + 1);
        int month = (int) (mp < 10 ? mp + 3 : mp - 9);
        long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        if (year < 0 || year > 9999) {
            boolean low = year < 0;
            year = low ? 0 : 9999;
            month = low ? 1 : 12;
            day = low ? 1 : 31;
            secondOfDay = low ? 0 : 86_399;
            nano = low ? 0 : 999_999_999;
        }
        out.digits((int) year, 4);
        out.ascii('-');
        out.digits(month, 2);
        out.ascii('-');
        out.digits(day, 2);
        out.ascii('T');
        out.digits(secondOfDay / 3600, 2);
        out.ascii(':');
        out.digits(secondOfDay / 60 % 60, 2);
        out.ascii(':');
        out.digits(secondOfDay % 60, 2);
        out.ascii('.');
        out.digits(nano / 1000, 6);
        out.ascii('Z');
    }
}
