// The lock that keeps two operations off one printer: taken once, refused
// while held under any name of the same device, free again once released;
// never taken in a lock folder that is missing or that another user could
// write to.

#include "KvDevicePath.h"
#include "KvTargetLock.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Drives KvTargetLock and the device path helpers with real folders, pseudo-terminals, symbolic
// links and child processes. The fixture points XDG_RUNTIME_DIR at a fresh folder before a test
// body runs, and tests that need another lock location change the variable themselves. A hold
// lasts as long as its lock object, so the tests steer contention with scopes, a unique_ptr reset
// and the death of a child. The refusals come from a table whose rows each build one folder
// layout, with a single parameterised test run over them.
std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The umask trims the mode given to mkdir, so chmod sets the exact bits: under umask 022, mkdir
// with 0777 would leave 0755 and the case would test nothing. False if the folder already exists.
bool makeFolder(const std::string& path, mode_t mode)
{
    return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// A user who is neither root nor the one running the tests.
constexpr uid_t kOtherUser = 65534;

// A runtime folder of the test's own, so no other program's locks count;
// the caller's XDG_RUNTIME_DIR comes back afterwards.
class TargetLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            savedRuntime = runtime;
        // A writable array, because mkdtemp replaces the X's in place; afterwards it holds the
        // real folder name.
        char pattern[] = "/tmp/corvane-lock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Resolved once here, so that comparisons with canonical device paths still hold where
        // /tmp is itself a link.
        folder = realPath(pattern);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        // Recursive, so tests may leave files, links and nested folders behind.
        std::system(("rm -rf '" + folder + "'").c_str());
        if (savedRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }

    std::string folder;
    // Empty when the variable was not set, which TearDown takes as the order to unset it.
    std::string savedRuntime;
};

// A pseudo-terminal: a real serial device, /dev/pts/N.
struct PseudoTerminal {
    // The slave can be opened only after grantpt and unlockpt. If any step fails, path stays empty
    // and the test's check of its prefix reports it.
    PseudoTerminal()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling one of the test process;
        // O_CLOEXEC keeps it out of programs started from here.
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
    // Stays open for the life of the object, since the /dev/pts entry goes away with its master.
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
    // The negation uses the result, which a cast to void alone does not do for GCC's unused-result
    // warning.
    ~WorkingDirectory() { (void)!::chdir(saved.c_str()); }
    std::string saved;
    // A constructor cannot fail a test, so the test must assert this before it relies on relative
    // paths.
    bool changed = false;
};

}  // namespace

TEST_F(TargetLock, APrinterHeldIsRefusedUntilReleased)
{
    // On the heap so that the lock can be released in the middle of the test.
    auto first = std::make_unique<KvTargetLock>(KvTargetLock::forNetPrinter("192.0.2.10", 5100));
    ASSERT_TRUE(first->isTaken());
    EXPECT_EQ(first->target(), "192.0.2.10:5100");
    // Same process, second object: the lock must also keep apart two holders within one program.
    const KvTargetLock second = KvTargetLock::forNetPrinter("192.0.2.10", 5100);
    EXPECT_EQ(second.state(), KvTargetLock::State::HeldByAnother);
    // Being held by another is an ordinary answer, told by the state alone; the problem text stays
    // empty.
    EXPECT_EQ(second.problem(), "");
    // Another port of the same address is another printer.
    EXPECT_TRUE(KvTargetLock::forNetPrinter("192.0.2.10", 5101).isTaken());
    first.reset();
    EXPECT_TRUE(KvTargetLock::forNetPrinter("192.0.2.10", 5100).isTaken());
}

TEST(DevicePath, TheSerialChannelOpensARelativePortNameUnderDev)
{
    // Only a leading slash matters: "pts/1" has a slash inside and still gets the /dev/ prefix.
    EXPECT_EQ(kvSerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(kvSerialDevicePath("pts/1"), "/dev/pts/1");
    EXPECT_EQ(kvSerialDevicePath("/dev/serial/by-id/usb-printer"), "/dev/serial/by-id/usb-printer");
    // A port that is not there (yet) keeps the path the channel would open.
    EXPECT_EQ(kvCanonicalSerialDevice("pts/999999"), "/dev/pts/999999");
}

TEST_F(TargetLock, EveryNameOfOneSerialPortIsOneLock)
{
    const PseudoTerminal port;
    // Fatal, because the short name below is cut from this path on the strength of its prefix.
    ASSERT_EQ(port.path.rfind("/dev/pts/", 0), 0u) << port.path;
    const std::string link = folder + "/by-id-printer";
    ASSERT_EQ(::symlink(port.path.c_str(), link.c_str()), 0);
    // "/dev/" is five characters, so substr(5) turns "/dev/pts/3" into "pts/3".
    const std::string names[] = {port.path.substr(5), port.path, link};  // pts/N, /dev/pts/N, the link
    for (const std::string& holder : names) {
        SCOPED_TRACE("held as " + holder);
        // Released at the end of each round; otherwise the next name could not take the port.
        const KvTargetLock held = KvTargetLock::forSerialPort(holder);
        ASSERT_TRUE(held.isTaken());
        EXPECT_EQ(held.target(), port.path);
        // Includes the holder's own name, so all nine pairs of holder and newcomer are tried.
        for (const std::string& other : names)
            EXPECT_EQ(KvTargetLock::forSerialPort(other).state(), KvTargetLock::State::HeldByAnother) << other;
        // The same device given as a USB printer is the same printer.
        EXPECT_EQ(KvTargetLock::forUsbPrinter(port.path).state(), KvTargetLock::State::HeldByAnother);
    }
    EXPECT_TRUE(KvTargetLock::forSerialPort(names[0]).isTaken());
}

TEST_F(TargetLock, AUsbPrinterPathIsTheFileTheChannelOpensFromTheWorkingDirectory)
{
    const std::string device = realPath(folder) + "/lp0";
    // An ordinary file serves as the device, since only its path counts here. A failed creat gives
    // -1, on which close fails too, so one check covers both calls.
    ASSERT_EQ(::close(::creat(device.c_str(), 0600)), 0);
    // The link's target is relative and resolves against the folder of the link, not the working
    // directory.
    ASSERT_EQ(::symlink("lp0", (folder + "/printer").c_str()), 0);
    // Relative USB names start from the working directory, unlike serial names, which start from
    // /dev. Declared before the lock, and undone before TearDown removes the folder.
    const WorkingDirectory here(folder);
    ASSERT_TRUE(here.changed);
    EXPECT_EQ(kvCanonicalUsbDevice("lp0"), device);
    EXPECT_EQ(kvCanonicalUsbDevice("./printer"), device);
    EXPECT_EQ(kvCanonicalUsbDevice("usb/lp9"), realPath(folder) + "/usb/lp9");  // not there: made absolute

    const KvTargetLock held = KvTargetLock::forUsbPrinter("lp0");
    ASSERT_TRUE(held.isTaken());
    EXPECT_EQ(held.target(), device);
    EXPECT_EQ(KvTargetLock::forUsbPrinter(folder + "/printer").state(), KvTargetLock::State::HeldByAnother);
}

TEST_F(TargetLock, ALockGoesWithAHolderThatDies)
{
    // Carries one byte from the child once it has tried to take the lock, so the parent does not
    // look too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // SIGKILL runs no destructors, so this object never releases the lock itself.
        const KvTargetLock held = KvTargetLock::forNetPrinter("192.0.2.11", 5100);
        const char taken = held.isTaken() ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        ::pause();  // killed below, without any chance to clean up
        ::_exit(0);
    }
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    // The refusal must hold across processes, not just between objects of one process.
    EXPECT_EQ(KvTargetLock::forNetPrinter("192.0.2.11", 5100).state(), KvTargetLock::State::HeldByAnother);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Checked only after waitpid has reaped the child, so the process and its open files are gone
    // by then.
    EXPECT_TRUE(KvTargetLock::forNetPrinter("192.0.2.11", 5100).isTaken());
}

namespace {

// A lock folder that is missing, cannot be made or could be written by
// another user, and what the refusal says about which folder.
struct UnsafeFolder {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // RootOnly rows need chown to another user; the NotRoot row relies on permission bits that
    // root passes over.
    enum { Anyone, RootOnly, NotRoot } who;
    // Builds the case in the test's folder; the runtime folder to use, or
    // empty when it could not be built.
    std::function<std::string(const std::string& folder)> build;
    // Starts with a slash, as it is appended directly to the test's folder.
    const char* named;  // the folder the reason names, in the test's folder
    // Starts with the space or colon that follows the path in the message, so folder, named and
    // wrong join into one unbroken piece of text.
    const char* wrong;  // what the reason says is wrong with it
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const UnsafeFolder& c, std::ostream* out)
{
    *out << c.name;
}

const UnsafeFolder kUnsafeFolders[] = {
    {"AFolderOnTheWayWritableByOthers", UnsafeFolder::Anyone,
     [](const std::string& f) {
         // The runtime folder itself is private with 0700; only its parent is open, so this row
         // fails only if the folders above are checked too.
         return makeFolder(f + "/shared", 0777) && makeFolder(f + "/shared/run", 0700) ? f + "/shared/run" : "";
     },
     "/shared", " can be written by other users; set XDG_RUNTIME_DIR to a private folder of your own"},
    {"ARuntimeFolderWritableByItsGroup", UnsafeFolder::Anyone,
     [](const std::string& f) { return makeFolder(f + "/run", 0770) ? f + "/run" : ""; },
     "/run", " can be written by other users; chmod 700 "},
    {"ALockFolderWritableByOthers", UnsafeFolder::Anyone,
     [](const std::string& f) { return makeFolder(f + "/corvane-locks", 0777) ? f : ""; },
     "/corvane-locks", " can be written by other users"},
    {"ARuntimeFolderThatIsALink", UnsafeFolder::Anyone,
     [](const std::string& f) {
         // The link leads to a private folder of the same user, so nothing but the link itself can
         // cause the refusal.
         return makeFolder(f + "/real", 0700) && ::symlink("real", (f + "/run").c_str()) == 0 ? f + "/run" : "";
     },
     "/run", " is a symbolic link"},
    {"ALockFolderThatIsALink", UnsafeFolder::Anyone,
     [](const std::string& f) {
         // As above, but one level down: the runtime folder is in order and its lock folder is the
         // link.
         return makeFolder(f + "/elsewhere", 0700) && ::symlink("elsewhere", (f + "/corvane-locks").c_str()) == 0
             ? f : "";
     },
     "/corvane-locks", " is a symbolic link"},
    {"AMissingRuntimeFolder", UnsafeFolder::Anyone, [](const std::string& f) { return f + "/missing"; },
     "/missing", " does not exist; set XDG_RUNTIME_DIR"},
    {"ALockFolderThatIsAFile", UnsafeFolder::Anyone,
     [](const std::string& f) { return ::close(::creat((f + "/corvane-locks").c_str(), 0600)) == 0 ? f : ""; },
     "/corvane-locks", " is not a folder"},
    {"ALockFolderThatCannotBeMade", UnsafeFolder::NotRoot,
     [](const std::string& f) { return makeFolder(f + "/run", 0500) ? f + "/run" : ""; },
     "/run/corvane-locks", ": permission denied"},
    {"ARuntimeFolderOfAnotherUser", UnsafeFolder::RootOnly,
     [](const std::string& f) {
         return makeFolder(f + "/run", 0700) && ::chown((f + "/run").c_str(), kOtherUser, kOtherUser) == 0
             ? f + "/run" : "";
     },
     "/run", " belongs to another user"},
    {"AFolderOnTheWayOfAnotherUser", UnsafeFolder::RootOnly,
     [](const std::string& f) {
         // Only the parent changes hands; the inner folder still belongs to root, so the reason
         // must name the parent.
         return makeFolder(f + "/theirs", 0755) && makeFolder(f + "/theirs/run", 0700)
                 && ::chown((f + "/theirs").c_str(), kOtherUser, kOtherUser) == 0
             ? f + "/theirs/run" : "";
     },
     "/theirs", " belongs to another user"},
};

// Built on the fixture, so each row starts in a fresh folder and its layout cannot disturb another
// row's.
class UnsafeLockFolder : public TargetLock, public ::testing::WithParamInterface<UnsafeFolder> {};

}  // namespace

TEST_P(UnsafeLockFolder, RefusesWithTheReasonAndTakesNoLock)
{
    const UnsafeFolder& c = GetParam();
    if (c.who == UnsafeFolder::RootOnly && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    if (c.who == UnsafeFolder::NotRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root may make a folder in any folder";
    const std::string runtime = c.build(folder);
    // A layout that could not be built fails the test here instead of passing for a refusal.
    ASSERT_FALSE(runtime.empty());
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    const KvTargetLock lock = KvTargetLock::forNetPrinter("192.0.2.12", 5100);
    EXPECT_EQ(lock.state(), KvTargetLock::State::Unavailable);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the prefix.
    EXPECT_EQ(lock.problem().rfind("cannot lock the printer: ", 0), 0u) << lock.problem();
    // A search rather than a comparison, since some rows give only the beginning of the advice
    // that follows.
    EXPECT_NE(lock.problem().find(folder + c.named + c.wrong), std::string::npos) << lock.problem();
    // No lock file was made anywhere, least of all where others may write.
    EXPECT_EQ(std::system(("test -z \"$(find '" + folder + "' -name '*.lock')\"").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeLockFolder, ::testing::ValuesIn(kUnsafeFolders),
                         [](const ::testing::TestParamInfo<UnsafeFolder>& info) { return info.param.name; });

TEST_F(TargetLock, ASharedStickyFolderOnTheWayAndARuntimeFolderOthersMayReadAreSafe)
{
    // With the sticky bit, users who may write here still cannot rename or remove entries they do
    // not own, so the runtime folder cannot be swapped. The 0777 row above lacks that bit and is
    // refused.
    ASSERT_TRUE(makeFolder(folder + "/sticky", 01777));
    // 0755 lets others read but not write, and only writing counts against a folder.
    ASSERT_TRUE(makeFolder(folder + "/sticky/run", 0755));
    // The second round adds a trailing slash, which must not change the answer.
    for (const std::string& runtime : {folder + "/sticky/run", folder + "/sticky/run/"}) {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const KvTargetLock lock = KvTargetLock::forNetPrinter("192.0.2.14", 5100);
        EXPECT_TRUE(lock.isTaken()) << runtime << ": " << lock.problem();
    }
}

TEST_F(TargetLock, WithoutARuntimeFolderTheLocksLieInAPrivateFolderOfTheUserUnderTmp)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string base = "/tmp/corvane-" + std::to_string(::geteuid());
    const std::string locks = base + "/corvane-locks";
    // This is the real /tmp, where a program of the same user may already keep locks; what was
    // there before is remembered so that it is left in place.
    const bool baseWasThere = ::access(base.c_str(), F_OK) == 0;
    const bool locksWereThere = ::access(locks.c_str(), F_OK) == 0;
    // A printer that no other test or program takes.
    const std::string port = std::to_string(40000 + ::getpid() % 20000);
    {
        // The port is 40000 plus the process id modulo 20000: id 23456 gives 43456, and the
        // highest possible is 59999, within the range of a port.
        const KvTargetLock lock = KvTargetLock::forNetPrinter("192.0.2.16", static_cast<unsigned>(std::stoi(port)));
        EXPECT_TRUE(lock.isTaken()) << lock.problem();
        for (const std::string& own : {base, locks}) {
            struct stat info {};
            // lstat does not follow links, so a link in place of the folder fails the S_ISDIR
            // check.
            ASSERT_EQ(::lstat(own.c_str(), &info), 0) << own;
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << own;
            EXPECT_EQ(info.st_uid, ::geteuid()) << own;
            // 022 are the write bits of group and others: 0700 and 0755 pass, 0770 does not.
            EXPECT_EQ(info.st_mode & 022, 0u) << own;
        }
    }
    // Only what this test made goes: other programs' locks stay.
    std::system(("rm -f '" + locks + "'/*-192.0.2.16_" + port + ".lock").c_str());
    // The inner folder goes first, as rmdir takes only empty folders; for the same reason a lock
    // that another program made meanwhile keeps its folder.
    if (!locksWereThere)
        ::rmdir(locks.c_str());
    if (!baseWasThere)
        ::rmdir(base.c_str());
}

TEST_F(TargetLock, AFolderUnderTmpThatAnotherUserMadeFirstIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder as another user, and a /tmp of its own";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // A /tmp of the child's own: the shared one is never touched.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            ::_exit(77);
        ::unsetenv("XDG_RUNTIME_DIR");
        // Root runs this, so the name is /tmp/corvane-0, the one the expected message spells out.
        const std::string squatted = "/tmp/corvane-" + std::to_string(::geteuid());
        // Exits with 1 rather than 77, so a broken setup counts as a failure and not as a reason
        // to skip.
        if (::mkdir(squatted.c_str(), 0700) != 0 || ::chown(squatted.c_str(), kOtherUser, kOtherUser) != 0)
            ::_exit(1);
        const KvTargetLock lock = KvTargetLock::forNetPrinter("192.0.2.15", 5100);
        const std::string said = (lock.isTaken() ? "taken: " : "not taken: ") + lock.problem();
        (void)!::write(report[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    // Reads until end of file, which comes only because the parent closed its own write end first.
    // Reading before waitpid also means the child cannot get stuck on a full pipe.
    for (ssize_t n = 0; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 77 is the child's word that it could not get a /tmp of its own; other nonzero codes fail the
    // next check.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace with a /tmp of its own can be made here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The whole message is compared, so it must name the folder itself as well as the way out.
    EXPECT_EQ(said, "not taken: cannot lock the printer: /tmp/corvane-0 belongs to another user; "
                    "set XDG_RUNTIME_DIR to a private folder of your own");
}

TEST_F(TargetLock, OneAddressInTwoNetworkNamespacesIsTwoPrinters)
{
    // Held until the test ends, so the child can succeed only because its network namespace sets
    // its printer apart.
    const KvTargetLock here = KvTargetLock::forNetPrinter("10.78.1.2", 5100);
    ASSERT_TRUE(here.isTaken());
    // A child in a network namespace of its own takes the same address.
    if (std::system("unshare --net true 2>/dev/null") != 0)
        GTEST_SKIP() << "no network namespace can be made here";
    const pid_t child = ::fork();
    if (child == 0) {
        // 2 means the namespace could not be made and 1 that the lock was refused; the status
        // printed on failure tells them apart.
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(2);
        ::_exit(KvTargetLock::forNetPrinter("10.78.1.2", 5100).isTaken() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
