// The lock that keeps two operations off one printer: taken once, refused
// while held under any name of the same device, free again once released.

#include "KvDevicePath.h"
#include "KvTargetLock.h"

#include <gtest/gtest.h>

#include <climits>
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

// A runtime folder of the test's own, so no other program's locks count;
// the caller's XDG_RUNTIME_DIR comes back afterwards.
class TargetLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            savedRuntime = runtime;
        char pattern[] = "/tmp/corvane-lock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + folder + "'").c_str());
        if (savedRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }

    std::string folder;
    std::string savedRuntime;
};

// A pseudo-terminal: a real serial device, /dev/pts/N.
struct PseudoTerminal {
    PseudoTerminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            if (const char* name = ::ptsname(master))
                path = name;
    }
    ~PseudoTerminal()
    {
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    std::string path;
};

// The working directory, changed for a test and given back after it.
struct WorkingDirectory {
    explicit WorkingDirectory(const std::string& path)
    {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            saved = cwd;
        changed = ::chdir(path.c_str()) == 0;
    }
    ~WorkingDirectory() { (void)!::chdir(saved.c_str()); }
    std::string saved;
    bool changed = false;
};

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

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

TEST(DevicePath, TheSerialChannelOpensARelativePortNameUnderDev)
{
    EXPECT_EQ(kvSerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(kvSerialDevicePath("pts/1"), "/dev/pts/1");
    EXPECT_EQ(kvSerialDevicePath("/dev/serial/by-id/usb-printer"), "/dev/serial/by-id/usb-printer");
    // A port that is not there (yet) keeps the path the channel would open.
    EXPECT_EQ(kvCanonicalSerialDevice("pts/999999"), "/dev/pts/999999");
}

TEST_F(TargetLock, EveryNameOfOneSerialPortIsOneLock)
{
    const PseudoTerminal port;
    ASSERT_EQ(port.path.rfind("/dev/pts/", 0), 0u) << port.path;
    const std::string link = folder + "/by-id-printer";
    ASSERT_EQ(::symlink(port.path.c_str(), link.c_str()), 0);
    const std::string names[] = {port.path.substr(5), port.path, link};  // pts/N, /dev/pts/N, the link
    for (const std::string& holder : names) {
        SCOPED_TRACE("held as " + holder);
        const KvTargetLock held = KvTargetLock::forSerialPort(holder);
        ASSERT_TRUE(held.isTaken());
        EXPECT_EQ(held.target(), port.path);
        for (const std::string& other : names)
            EXPECT_FALSE(KvTargetLock::forSerialPort(other).isTaken()) << other;
        // The same device given as a USB printer is the same printer.
        EXPECT_FALSE(KvTargetLock::forUsbPrinter(port.path).isTaken());
    }
    EXPECT_TRUE(KvTargetLock::forSerialPort(names[0]).isTaken());
}

TEST_F(TargetLock, AUsbPrinterPathIsTheFileTheChannelOpensFromTheWorkingDirectory)
{
    const std::string device = realPath(folder) + "/lp0";
    ASSERT_EQ(::close(::creat(device.c_str(), 0600)), 0);
    ASSERT_EQ(::symlink("lp0", (folder + "/printer").c_str()), 0);
    const WorkingDirectory here(folder);
    ASSERT_TRUE(here.changed);
    EXPECT_EQ(kvCanonicalUsbDevice("lp0"), device);
    EXPECT_EQ(kvCanonicalUsbDevice("./printer"), device);
    EXPECT_EQ(kvCanonicalUsbDevice("usb/lp9"), realPath(folder) + "/usb/lp9");  // not there: made absolute

    const KvTargetLock held = KvTargetLock::forUsbPrinter("lp0");
    ASSERT_TRUE(held.isTaken());
    EXPECT_EQ(held.target(), device);
    EXPECT_FALSE(KvTargetLock::forUsbPrinter(folder + "/printer").isTaken());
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
