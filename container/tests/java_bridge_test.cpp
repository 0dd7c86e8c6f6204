// The Java bridge's rows that need no JVM: no JVM means no call and no log,
// and the natives hand the host's answers on.
#include "container/java_bridge.h"
#include "container/task_service.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the bridge functions that can be checked without a running Java VM. One test passes a
// context with no JVM through the calls, from profile creation to stopping the task service, and
// expects neutral answers and an empty log. The others call the native methods and the log
// splitter directly and read the results from the host double, which FreshHost supplies anew.
TEST(JavaBridge, WithoutAJvmNothingIsCalledOrLogged)
{
    hostdouble::Host &h = containertest::FreshHost();
    ContainerContext context;
    memset(&context, 0, sizeof context);
    // These addresses refer to no Java object and must not be dereferenced. They are non-null so
    // that a null argument cannot be what makes the calls return nullptr.
    jobject someObject = reinterpret_cast<jobject>(0x10);
    jclass someClass = reinterpret_cast<jclass>(0x20);

    EXPECT_FALSE(CreateProfile(&context));
    EXPECT_EQ(InvokeObjectMethod(&context, someObject, "getMQName", "()Ljava/lang/String;"), nullptr);
    EXPECT_EQ(InvokeStaticObjectMethod(&context, someClass, "launchOSGIFramework", "()Ljava/lang/Object;"), nullptr);
    InvokeStaticVoidMethod(&context, someClass, "stopOSGIFramework", "()V");
    DescribePendingException(&context);
    EXPECT_FALSE(JavaExceptionPending(&context));
    StartTaskService(&context);
    DeliverCommand(&context, "showprofile", 11);
    EXPECT_EQ(RunDispatchPass(&context), DispatchAnswer::GoOn);
    StopTaskService(&context);

    EXPECT_TRUE(h.logs().empty());
    EXPECT_EQ(context.profile, nullptr);
    EXPECT_EQ(context.launcherClass, nullptr);
}

TEST(JavaBridge, NativesHandTheHostsAnswersOn)
{
    hostdouble::Host &h = containertest::FreshHost();
    h.secondsElapsed = true;
    EXPECT_EQ(NativeSecondsHaveElapsed(nullptr, nullptr, 30), JNI_TRUE);
    EXPECT_EQ(h.callsTo("HostSecondsElapsed")[0].arg(0), "30");
    // dayElapsed has not been set yet, so this call shows the false answer before the next one
    // shows the true one.
    EXPECT_EQ(NativeDayHasElapsed(nullptr, nullptr), JNI_FALSE);
    h.dayElapsed = true;
    EXPECT_EQ(NativeDayHasElapsed(nullptr, nullptr), JNI_TRUE);

    NativeLogMessageText(nullptr, nullptr, nullptr);  // a null text is not logged
    EXPECT_FALSE(h.called("HostLogText"));
}

TEST(JavaBridge, EachLineOfALogTextIsAnEntryOfItsOwn)
{
    struct Row {
        std::string text;
        std::vector<std::string> entries;
    };
    // "\r\n" counts as one line end, and a line end at the very end opens no further entry, so
    // "\n" gives one empty entry, not two. Empty lines in between are kept.
    const Row rows[] = {
        {"one line", {"one line"}},
        {"", {""}},
        {"first\nsecond\r\nthird\rfourth", {"first", "second", "third", "fourth"}},
        {"ends with a line end\r\n", {"ends with a line end"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
    };
    for (const Row &row : rows) {
        hostdouble::Host &h = containertest::FreshHost();
        // The row is const, so a copy provides the writable buffer that is passed on.
        std::string text = row.text;
        LogTextLines(text.data());
        std::vector<std::string> entries;
        for (const auto &entry : h.logs())
            entries.push_back(entry.text);
        EXPECT_EQ(entries, row.entries) << row.text;
    }
}

}  // namespace
