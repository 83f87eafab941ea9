// The lock that keeps two operations off one printer: taken once, refused
// while held under any name of the same device, free again once released.

#include "KvTargetLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A runtime folder of the test's own, so no other program's locks count.
class TargetLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/corvane-lock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    std::string folder;
};

}  // namespace

TEST_F(TargetLock, APrinterHeldIsRefusedUntilReleased)
{
    auto first = std::make_unique<KvTargetLock>(KvTargetLock::forNetPrinter("192.0.2.10", 5100));
    ASSERT_TRUE(first->isTaken());
    EXPECT_EQ(first->target(), "192.0.2.10:5100");
    EXPECT_FALSE(KvTargetLock::forNetPrinter("192.0.2.10", 5100).isTaken());
    // Another port of the same address is another printer.
    EXPECT_TRUE(KvTargetLock::forNetPrinter("192.0.2.10", 5101).isTaken());
    first.reset();
    EXPECT_TRUE(KvTargetLock::forNetPrinter("192.0.2.10", 5100).isTaken());
}

TEST_F(TargetLock, EveryNameOfOneDeviceIsOneLock)
{
    const std::string device = folder + "/ttyLine";
    const std::string link = folder + "/by-id-printer";
    ASSERT_EQ(::close(::creat(device.c_str(), 0600)), 0);
    ASSERT_EQ(::symlink(device.c_str(), link.c_str()), 0);
    const KvTargetLock held = KvTargetLock::forDevice(link);
    ASSERT_TRUE(held.isTaken());
    EXPECT_EQ(held.target(), device);
    EXPECT_FALSE(KvTargetLock::forDevice(device).isTaken());
    // A bare name is the device under /dev.
    EXPECT_EQ(KvTargetLock::forDevice("ttyCorvaneNone").target(), "/dev/ttyCorvaneNone");
}

TEST_F(TargetLock, ALockGoesWithAHolderThatDies)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const KvTargetLock held = KvTargetLock::forNetPrinter("192.0.2.11", 5100);
        const char taken = held.isTaken() ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        ::pause();  // killed below, without any chance to clean up
        ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    EXPECT_FALSE(KvTargetLock::forNetPrinter("192.0.2.11", 5100).isTaken());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(KvTargetLock::forNetPrinter("192.0.2.11", 5100).isTaken());
}

TEST_F(TargetLock, ALockFolderThatIsNotPrivateLeavesThePrinterUnguardedRatherThanUnusable)
{
    const std::string shared = folder + "/corvane-locks";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const KvTargetLock first = KvTargetLock::forNetPrinter("192.0.2.12", 5100);
    EXPECT_TRUE(first.isTaken());
    EXPECT_TRUE(KvTargetLock::forNetPrinter("192.0.2.12", 5100).isTaken());
    // Nothing was planted in a folder others may write to.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + shared + "')\"").c_str()), 0);
}

TEST_F(TargetLock, OneAddressInTwoNetworkNamespacesIsTwoPrinters)
{
    const KvTargetLock here = KvTargetLock::forNetPrinter("10.78.1.2", 5100);
    ASSERT_TRUE(here.isTaken());
    // A child in a network namespace of its own takes the same address.
    if (std::system("unshare --net true 2>/dev/null") != 0)
        GTEST_SKIP() << "no network namespace can be made here";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(2);
        ::_exit(KvTargetLock::forNetPrinter("10.78.1.2", 5100).isTaken() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
