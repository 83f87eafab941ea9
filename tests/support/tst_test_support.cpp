// The shared fixtures report what really happened to the programs they run:
// a test that checks an exit status must never pass on a program that
// could not even start.

#include "KvCliRun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(ProgramRun, ExitStatusesAndSignalsComeThroughAsTheyWere)
{
    struct {
        const char* script;
        bool crashed;
        int exitCode;
    } cases[] = {{"exit 0", false, 0}, {"exit 3", false, 3}, {"kill -KILL $$", true, -1}};
    for (const auto& c : cases) {
        const KvCliResult r = kvRunProgram("sh", {"-c", c.script});
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_TRUE(r.finished) << c.script;
        EXPECT_EQ(r.crashed, c.crashed) << c.script;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
    }
}

TEST(ProgramRun, AProgramThatCannotStartFailsTheTestAndHasNoExitStatus)
{
    // A missing file, and no program at all: what a test run by hand gets
    // when CORVANE_TEST_CLI is not set.
    for (const char* program : {"/nonexistent/corvane-cli", ""}) {
        SCOPED_TRACE(program);
        KvCliResult r;
        EXPECT_NONFATAL_FAILURE(r = kvRunProgram(program, {"test"}), "could not start");
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.finished);
        EXPECT_EQ(r.exitCode, -1);
        EXPECT_FALSE(r.err.isEmpty());
    }
}
