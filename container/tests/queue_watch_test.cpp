// QueueWatch: when an emptied queue is watched, what a watch finds, and the
// host setting that gives its span.
#include "container/queue_watch.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr int64_t kMicro = 1000;

TEST(QueueWatchSetting, TakesANumberOfMicrosecondsAndOtherwiseTheDefault)
{
    struct Row {
        const char *value;  // nullptr: not set
        uint32_t micros;
    };
    const Row rows[] = {
        {nullptr, QUEUE_WATCH_DEFAULT_MICROS},
        {"0", 0},
        {"250", 250},
        {"1200", 1200},
        {"10000", QUEUE_WATCH_MAX_MICROS},
        {"99999999999", QUEUE_WATCH_MAX_MICROS},
        {"", QUEUE_WATCH_DEFAULT_MICROS},
        {"abc", QUEUE_WATCH_DEFAULT_MICROS},
        {"12x", QUEUE_WATCH_DEFAULT_MICROS},
        {"-5", QUEUE_WATCH_DEFAULT_MICROS},
    };
    for (const Row &row : rows) {
        hostdouble::Host &h = containertest::FreshHost();
        if (row.value != nullptr)
            h.config[QUEUE_WATCH_SETTING] = row.value;
        EXPECT_EQ(QueueWatchMicrosSetting(), row.micros) << (row.value ? row.value : "(unset)");
    }
}

// Only a text that came within the span after the queue was found empty
// makes the next empty queue worth a watch; a watch that found nothing, a
// long gap, or a span of 0 give the sleep at once.
TEST(QueueWatch, WatchesOnlyWhileTextsComeWithinTheSpan)
{
    struct Row {
        const char *name;
        uint32_t micros;
        int64_t gapNs;  // from the empty queue to the next text
        bool missed;    // a watch found nothing afterwards
        bool worthwhile;
    };
    const Row rows[] = {
        {"within the span", 250, 100 * kMicro, false, true},
        {"at the span", 250, 250 * kMicro, false, true},
        {"beyond the span", 250, 251 * kMicro, false, false},
        {"a watch that found nothing", 250, 100 * kMicro, true, false},
        {"no span", 0, 0, false, false},
    };
    for (const Row &row : rows) {
        QueueWatch watch(row.micros);
        EXPECT_FALSE(watch.Worthwhile()) << row.name << ": a new watch waits for a stream";
        watch.Emptied(5000 * kMicro);
        watch.Arrived(5000 * kMicro + row.gapNs);
        if (row.missed)
            watch.Missed();
        EXPECT_EQ(watch.Worthwhile(), row.worthwhile) << row.name;
    }

    // A text after a pass that stopped at its bound (no empty queue between)
    // leaves the stream as it was, dense or not.
    QueueWatch dense(250);
    dense.Emptied(0);
    dense.Arrived(10 * kMicro);
    dense.Arrived(900 * kMicro);
    EXPECT_TRUE(dense.Worthwhile());
    QueueWatch sparse(250);
    sparse.Emptied(0);
    sparse.Arrived(900 * kMicro);
    sparse.Arrived(901 * kMicro);
    EXPECT_FALSE(sparse.Worthwhile());
}

struct Taken {
    bool got;
    std::string text;
    size_t gets;
};

Taken TakeFrom(hostdouble::Host &h, QueueWatch *watch, bool first)
{
    HostHandle queue = 0;
    EXPECT_EQ(HostQueueOpen("MQ$VELA", 0, &queue), 0);
    char buffer[64] = {};
    uint16_t length = 0;
    bool got = watch->Take(queue, first, buffer, sizeof buffer, &length);
    return {got, got ? std::string(buffer, length) : std::string(), h.count("HostQueueGet")};
}

// A watch of the shortest span still looks once more: the double records every
// look, so a long one would only fill its records.
QueueWatch DenseWatch()
{
    QueueWatch watch(1);
    watch.Emptied(0);
    watch.Arrived(kMicro);
    return watch;
}

// The first get of a pass watches an empty queue in a dense stream: it meets
// a text that comes meanwhile, and after a watch that met none the stream
// counts as sparse. Later gets of a pass, and a sparse stream, never watch.
TEST(QueueWatch, TheFirstGetOfAPassWatchesAnEmptyQueueInADenseStream)
{
    {
        hostdouble::Host &h = containertest::FreshHost();
        h.createQueue("MQ$VELA");
        h.pushMessage("MQ$VELA", "late text");
        h.answersOnCall("HostQueueGet", 1, HOST_ERR_QUEUE_EMPTY);  // not there yet at the first get
        QueueWatch watch = DenseWatch();
        Taken t = TakeFrom(h, &watch, true);
        EXPECT_TRUE(t.got);
        EXPECT_EQ(t.text, "late text");
        EXPECT_EQ(t.gets, 2u);
        EXPECT_TRUE(watch.Worthwhile());
    }
    {
        hostdouble::Host &h = containertest::FreshHost();
        h.createQueue("MQ$VELA");
        QueueWatch watch = DenseWatch();
        Taken t = TakeFrom(h, &watch, true);
        EXPECT_FALSE(t.got);
        EXPECT_GT(t.gets, 1u);  // it looked again until the span had passed
        EXPECT_FALSE(watch.Worthwhile());
    }
    struct Row {
        const char *name;
        bool dense;
        bool first;
    };
    const Row once[] = {{"a later get of a pass", true, false}, {"a sparse stream", false, true}};
    for (const Row &row : once) {
        hostdouble::Host &h = containertest::FreshHost();
        h.createQueue("MQ$VELA");
        QueueWatch watch = row.dense ? DenseWatch() : QueueWatch(1);
        Taken t = TakeFrom(h, &watch, row.first);
        EXPECT_FALSE(t.got) << row.name;
        EXPECT_EQ(t.gets, 1u) << row.name;
    }
}

}  // namespace
