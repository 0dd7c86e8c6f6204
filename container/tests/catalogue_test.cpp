// The catalogue carries every id from 13056 to 13086 once, in order, with the
// host's own wording.
#include "container/message_ids.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

// Walks the host's string table to the row whose text is null, expecting ids that rise by one from
// 13056, then looks four texts up by id and compares them exactly.
TEST(Catalogue, CarriesEveryIdInOrderWithTheHostsWording)
{
    unsigned expected = 13056;
    const HostStringEntry *e = HostStringTable;
    for (; e->text != nullptr; ++e, ++expected)
        EXPECT_EQ(e->id, expected);
    // Thirty-one rows leave the counter at 13087; a row missing or added at the end shows only
    // here.
    EXPECT_EQ(expected, 13087u);

    auto text = [](unsigned id) {
        for (const HostStringEntry *row = HostStringTable; row->text; ++row)
            if (row->id == id)
                return std::string(row->text);
        // An absent id yields this text, so its comparison fails.
        return std::string("(missing)");
    };
    EXPECT_EQ(text(MSG_TASK_NAME), "Marlin OSGi Tasklet Container");
    EXPECT_EQ(text(MSG_JVM_CREATE_FAILED), "An error occured while creating the JVM, return code is %d");
    EXPECT_EQ(text(MSG_OPTIONS_FILE_DIRECTORY), "Skiping the specified options file because it is a directory: %s");
    EXPECT_EQ(text(MSG_IDLE_DEBUG), "Idle - profile %s, debug mode (%s)");
}
