// The serial and USB printer channels over real pseudo-terminals: the test
// drives the master side the way a printer drives its end of the line.

#include "KvCallbackRecorder.h"
#include "KvPlatformIO.h"
#include "KvTestBytes.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Fixes the format at 8 data bits, no parity, one stop bit and no flow control, so a test varies
// just the path and the rate. The result of the open is handed back unchecked, because many tests
// expect it to fail.
bool openCom(KvComIO& com, const std::string& name, int baudRate = 115200)
{
    return com.open(name.c_str(), baudRate, 8, KvComIO::ParityNone, KvComIO::OneStopBit,
                    KvComIO::FlowNone);
}

// A file system entry that is anything but a character device.
class NotADevice {
public:
    NotADevice()
    {
        // mkdtemp() replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/corvane-serial-XXXXXX";
        directory = ::mkdtemp(pattern);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test tries to open it as a port.
        std::ofstream(directory + "/file") << "not a port";
        ::mkfifo((directory + "/fifo").c_str(), 0600);
    }
    // rmdir() removes only an empty directory, so both entries have to go first. An entry added to
    // the constructor needs its unlink here too.
    ~NotADevice()
    {
        ::unlink((directory + "/file").c_str());
        ::unlink((directory + "/fifo").c_str());
        ::rmdir(directory.c_str());
    }
    std::string directory;
};

// Waits until a thread sleeps in poll(), that is, inside a blocked write.
bool waitUntilBlockedInPoll(pid_t tid)
{
    // wchan names the kernel function a thread sleeps in. It is looked up by kernel thread id, so
    // the caller passes the value of gettid() and not a std::thread id.
    const std::string wchan = "/proc/self/task/" + std::to_string(tid) + "/wchan";
    // 500 rounds of 10 ms give the thread about five seconds to block before the wait gives up
    // with false.
    for (int i = 0; i < 500; ++i) {
        // Fresh in each round: if the file cannot be read, the string stays empty and the round
        // counts as not blocked yet.
        std::string where;
        std::ifstream(wchan) >> where;
        if (where.find("poll") != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

TEST(SerialOpen, RefusesWhatIsNoUsablePort)
{
    NotADevice files;
    PtyPair pty;
    // The two bad-rate cases below need a working terminal. With a broken one they would be
    // refused for the path and prove nothing about the rate.
    ASSERT_TRUE(pty.isValid());
    struct Case {
        const char* why;
        std::string name;
        int baudRate;
    };
    const Case cases[] = {
        {"empty name", "", 9600},
        {"missing device", "/dev/corvane-no-such-port", 9600},
        {"missing name under /dev", "corvane-no-such-port", 9600},
        {"regular file", files.directory + "/file", 9600},
        {"directory", files.directory, 9600},
        {"fifo", files.directory + "/fifo", 9600},
        {"character device that is no terminal", "/dev/null", 9600},
        {"zero rate", pty.slavePath(), 0},
        {"negative rate", pty.slavePath(), -9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new channel for each case, so that neither the open state nor the error text can be
        // left over from the case before.
        KvPlatformComIO com;
        EXPECT_FALSE(openCom(com, c.name, c.baudRate));
        EXPECT_FALSE(com.isOpen());
        EXPECT_FALSE(com.lastOpenError().empty()) << "the operator is told why";
    }
    // The reasons an operator meets most, in words.
    const std::pair<std::string, std::string> reasons[] = {
        {"/dev/corvane-no-such-port", "no such device"},
        {files.directory + "/file", "not a serial port"},
        {files.directory, "not a serial port"},
        {"/dev/null", "not a serial port"},
    };
    // These texts are compared whole, unlike the loop above, which only asks for some text.
    // Rewording a message means changing it here as well.
    for (const auto& reason : reasons) {
        KvPlatformComIO com;
        EXPECT_FALSE(openCom(com, reason.first, 9600));
        EXPECT_EQ(com.lastOpenError(), reason.second) << reason.first;
    }
    KvPlatformComIO com;
    // The cast gives the null argument the type const char*, so the call is about a null name and
    // not about some other pointer type.
    EXPECT_FALSE(com.open(static_cast<const char*>(nullptr)));
    // Path and rate are good here, so the 4 data bits are the only ground for refusal. Other odd
    // counts are treated differently: LineSettingsReachTheTerminal expects 3 and 9 to open with 8
    // bits.
    EXPECT_FALSE(com.open(pty.slavePath().c_str(), 9600, 4, 0, 0, 0)) << "4 data bits";
    EXPECT_FALSE(com.isOpen());
}

TEST(OpenErrors, PermissionNamesTheGroupThatMayOpenTheDevice)
{
    NotADevice files;
    const std::string device = files.directory + "/file";
    const group* dialout = ::getgrnam("dialout");
    // The user id -1 leaves the owner as it is and changes the group alone. The null check has to
    // come first, since the group id is read through the pointer. An account that may not give the
    // file to dialout skips the test.
    if (dialout == nullptr || ::chown(device.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) != 0)
        GTEST_SKIP() << "no group dialout to give the file to";
    // The text is made from an error number and a path, with no open attempted. That keeps the
    // test meaningful for root, whom file permissions would not stop.
    const std::string text = kvOpenErrorText(EACCES, device.c_str());
    EXPECT_NE(text.find("permission denied"), std::string::npos) << text;
    EXPECT_NE(text.find("group dialout"), std::string::npos) << text;
    EXPECT_NE(text.find("next login"), std::string::npos) << text;
    EXPECT_EQ(kvOpenErrorText(EBUSY, device.c_str()), "in use by another program");
}

TEST(UsbOpen, RefusesWhatIsNoUsablePort)
{
    NotADevice files;
    // The empty string stands for a missing name; the other paths are a missing device, a regular
    // file, a directory and a fifo.
    for (const std::string& path : {std::string(), std::string("/dev/corvane-no-such-lp"),
                                    files.directory + "/file", files.directory,
                                    files.directory + "/fifo"}) {
        SCOPED_TRACE(path);
        KvPlatformUsbIO usb;
        EXPECT_FALSE(usb.open(path.c_str()));
        EXPECT_FALSE(usb.isOpen());
    }
    KvPlatformUsbIO usb;
    EXPECT_FALSE(usb.open(static_cast<const char*>(nullptr)));
}

TEST(SerialOpen, NameWithoutSlashIsLookedUpUnderDev)
{
    PtyPair pty;
    KvPlatformComIO com;
    // The name has a slash inside but none in front, and this form too is resolved under /dev.
    ASSERT_TRUE(openCom(com, pty.slaveName()));  // pts/N opens /dev/pts/N
    EXPECT_TRUE(com.isOpen());
    com.close();
}

TEST(SerialOpen, LineSettingsReachTheTerminal)
{
    struct Expected {
        int dataBits;
        char parity;  // N, O, E, M (mark), S (space)
        int stopBits;
        bool xonXoff, rtsCts;
    };
    // The four numbers go to open() in this order and as plain integers, so the table can also
    // hold values that no named constant covers.
    struct Case {
        int dataBits, parity, stopBits, flow;
        Expected expected;
    };
    // Read {7, 1, 2, 0, ...} as 7 bits, odd parity, two stop bits, no flow control. The stop bit
    // argument is a code and not a count: 0 gives one stop bit, 1 and 2 both give two.
    const Case cases[] = {
        {8, 0, 0, 0, {8, 'N', 1, false, false}},
        {7, 1, 2, 0, {7, 'O', 2, false, false}},
        {6, 2, 0, 0, {6, 'E', 1, false, false}},
        {5, 3, 0, 0, {5, 'M', 1, false, false}},
        {8, 4, 0, 0, {8, 'S', 1, false, false}},
        {8, 0, 1, 0, {8, 'N', 2, false, false}},  // 1.5 stop bits become 2
        {8, 0, 0, 1, {8, 'N', 1, true, false}},
        {8, 0, 0, 2, {8, 'N', 1, false, true}},
        {8, 0, 0, 3, {8, 'N', 1, false, false}},  // no DSR handshake on Linux
        {9, 7, 3, 4, {8, 'N', 1, false, false}},  // unknown values fall back
        {3, 0, 0, 0, {8, 'N', 1, false, false}},
    };
    // A pseudo-terminal may force its own character size and parity switch whatever is asked for.
    // Where it does, those two checks are left out and the rest still run.
    const bool formatVisible = PtyPair::keepsCharacterFormat();
    // One terminal serves every row, so each open has to overwrite what the row before left. After
    // the XON/XOFF row, for example, the RTS/CTS row expects xonXoff to be off again.
    PtyPair pty;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataBits << " bits, parity " << c.parity << ", stop "
                                        << c.stopBits << ", flow " << c.flow);
        KvPlatformComIO com;
        ASSERT_TRUE(com.open(pty.slavePath().c_str(), 19200, c.dataBits, c.parity, c.stopBits, c.flow));
        // Read while the channel is still open, so these are the settings that its open() made.
        const TerminalSettings s = pty.settings();
        const Expected& e = c.expected;
        EXPECT_EQ(s.speed, 19200u);
        // Mark and space parity are the odd and even settings with the stick flag added: mark is
        // odd plus stick, space is stick alone.
        EXPECT_EQ(s.parityOdd, e.parity == 'O' || e.parity == 'M');
        EXPECT_EQ(s.parityStick, e.parity == 'M' || e.parity == 'S');
        if (formatVisible) {
            EXPECT_EQ(s.dataBits, e.dataBits);
            EXPECT_EQ(s.parityOn, e.parity != 'N');
        }
        EXPECT_EQ(s.stopBits, e.stopBits);
        EXPECT_EQ(s.xonXoff, e.xonXoff);
        EXPECT_EQ(s.rtsCts, e.rtsCts);
        EXPECT_TRUE(s.raw);
        EXPECT_TRUE(s.keepsLines);
        com.close();
    }
}

TEST(SerialOpen, SingleNameOpenIs9600EightNoneOne)
{
    PtyPair pty;
    KvPlatformComIO com;
    ASSERT_TRUE(com.open(pty.slavePath().c_str()));
    const TerminalSettings s = pty.settings();
    EXPECT_EQ(s.speed, 9600u);
    EXPECT_EQ(s.dataBits, 8);
    // One check for three flags: it fails as soon as any of them is set.
    EXPECT_FALSE(s.parityOn || s.parityOdd || s.parityStick);
    EXPECT_EQ(s.stopBits, 1);
    com.close();
}

TEST(SerialOpen, PortIsExclusiveUntilClosed)
{
    PtyPair pty;
    KvPlatformComIO first;
    ASSERT_TRUE(openCom(first, pty.slavePath()));
    EXPECT_TRUE(pty.slaveIsExclusive());

    // The refusal has to hold between two objects of one process and also between the two kinds of
    // channel, hence a serial and a USB attempt on the same path.
    KvPlatformComIO secondCom;
    KvPlatformUsbIO secondUsb;
    EXPECT_FALSE(openCom(secondCom, pty.slavePath()));
    EXPECT_FALSE(secondUsb.open(pty.slavePath().c_str()));

    first.close();
    // Checked before the next open, which would take the exclusive mark again and hide a close
    // that had left it set.
    EXPECT_FALSE(pty.slaveIsExclusive());
    ASSERT_TRUE(openCom(secondCom, pty.slavePath()));
    secondCom.close();
    // The same object opens again after its own close.
    ASSERT_TRUE(openCom(first, pty.slavePath()));
    first.close();
}

TEST(SerialOpen, PortHeldByAnotherProcessCannotBeOpened)
{
    PtyPair pty;
    // Two pipes keep the processes in step: over ready the child reports that it has tried to take
    // the lock, and over release the parent lets it go.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child has to close its copy of the writing end of release. While that copy is open, its
    // read below could not see the end of the pipe when the parent closes its own, and both
    // processes would wait for ever.
    if (holder == 0) {
        // Only system calls here: the parent may have threads.
        ::close(release[1]);
        // O_NOCTTY keeps the terminal from becoming the child's controlling terminal, and
        // O_NONBLOCK keeps the open from waiting for a carrier.
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The byte is 1 only if both the open and the lock succeeded. The parent asserts on it, so
        // a child that failed cannot pass for a holder.
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        // No byte is ever sent: the read returns when the parent closes its end, and until then
        // the child keeps the lock.
        char done;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    // Waits for the child's verdict. The parent has closed its own writing end, so a child that
    // dies early ends this read with 0 instead of leaving it hanging.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);

    KvPlatformComIO com;
    EXPECT_FALSE(openCom(com, pty.slavePath()));
    EXPECT_FALSE(com.isOpen());

    ::close(release[1]);
    // The lock goes when the child exits and its descriptor closes. Waiting for the child before
    // the next open makes sure that this has happened.
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::close(ready[0]);
    EXPECT_TRUE(openCom(com, pty.slavePath()));
    com.close();
}

TEST(SerialOpen, ReopeningAnOpenChannelGivesTheFirstPortBack)
{
    PtyPair first;
    PtyPair second;
    KvPlatformComIO com;
    KvCallbackRecorder recorder;
    recorder.attachTo(com);
    ASSERT_TRUE(openCom(com, first.slavePath()));
    // A second open without a close in between: the channel has to let go of the first port and
    // then take the new one.
    ASSERT_TRUE(openCom(com, second.slavePath()));
    EXPECT_FALSE(first.slaveIsExclusive());

    KvPlatformComIO other;
    EXPECT_TRUE(openCom(other, first.slavePath()));
    other.close();

    // A byte from the second terminal shows that the channel now reads from there and that the
    // recorder attached before both opens still gets the data.
    second.write({0x42});
    ASSERT_TRUE(recorder.receiveBytes(com, 1));
    com.close();
}

// The serial port and the USB printer port on a pseudo-terminal: the two
// file channels, opened each its own way, with their own piece sizes.
struct SerialLine {
    using Channel = KvPlatformComIO;
    // The most bytes that one received piece may hold on this channel.
    static constexpr int kBlockSize = 1024;
    // Longer than several blocks, so the reply has to arrive in pieces: 5000 bytes need at least 5
    // blocks of 1024.
    static constexpr std::size_t kLongReply = 5000;
    static bool open(Channel& channel, const std::string& path) { return openCom(channel, path); }
};

// Offers the same names as SerialLine, so the typed tests compile for both. Its open() takes no
// line settings, and 200 bytes need at least 4 pieces of 64.
struct UsbLine {
    using Channel = KvPlatformUsbIO;
    static constexpr int kBlockSize = 64;
    static constexpr std::size_t kLongReply = 200;
    static bool open(Channel& channel, const std::string& path) { return channel.open(path.c_str()); }
};

// GoogleTest calls GetName for each type, so failures read PtyChannel/serial or PtyChannel/usb
// instead of a bare index.
struct LineNames {
    template <typename Line>
    static std::string GetName(int)
    {
        return std::is_same<Line, SerialLine>::value ? "serial" : "usb";
    }
};

template <typename Line>
class PtyChannel : public ::testing::Test {
protected:
    // Attached before any test opens the channel, so no callback of the session is missed.
    void SetUp() override { recorder.attachTo(channel); }

    // Members are destroyed in reverse order: the channel goes first, while the recorder it
    // reports to and the terminal it has open still exist. Keep this order.
    PtyPair pty;
    KvCallbackRecorder recorder;
    typename Line::Channel channel;
};

using LineKinds = ::testing::Types<SerialLine, UsbLine>;
// Each TYPED_TEST below runs once per line kind, with TypeParam as the line struct. The base class
// depends on that type, so fixture members have to be reached through this->.
TYPED_TEST_SUITE(PtyChannel, LineKinds, LineNames);

// A late reply from an earlier session must not answer a new request.
TYPED_TEST(PtyChannel, InputWaitingFromBeforeTheOpenIsDiscarded)
{
    // Written before the open, so it already waits in the terminal's input. If the open kept it,
    // the first three bytes recorded would be "old" and the comparison would fail.
    this->pty.write({'o', 'l', 'd'});
    ASSERT_TRUE(TypeParam::open(this->channel, this->pty.slavePath()));
    this->pty.write({'n', 'e', 'w'});
    ASSERT_TRUE(this->recorder.receiveBytes(this->channel, 3));
    EXPECT_EQ(this->recorder.bytes(), (Bytes{'n', 'e', 'w'}));
    this->channel.close();
}

TYPED_TEST(PtyChannel, ReceivedPiecesFollowTheBlockSize)
{
    ASSERT_TRUE(TypeParam::open(this->channel, this->pty.slavePath()));
    const Bytes reply = kvTestPatternBytes(TypeParam::kLongReply);
    this->pty.write(reply);
    ASSERT_TRUE(this->recorder.receiveBytes(this->channel, reply.size()));
    EXPECT_EQ(this->recorder.bytes(), reply);
    const std::vector<int> pieces = this->recorder.chunkSizes();
    // Block count rounded up: (5000 + 1023) / 1024 = 5 for serial, (200 + 63) / 64 = 4 for USB. It
    // is a lower bound, since a read may return less than a full block.
    EXPECT_GE(pieces.size(), (reply.size() + TypeParam::kBlockSize - 1) / TypeParam::kBlockSize);
    for (int size : pieces)
        EXPECT_LE(size, TypeParam::kBlockSize);
    this->channel.close();
    EXPECT_EQ(this->recorder.closeCount(), 1);
}

TEST(ChannelWrite, BytesReachTheOtherEnd)
{
    PtyPair pty;
    KvPlatformComIO com;
    ASSERT_TRUE(openCom(com, pty.slavePath()));
    const Bytes frame = kvTestPatternBytes(3000, 9);
    EXPECT_EQ(com.write(frame.data(), static_cast<int>(frame.size()), 60000), 3000);
    EXPECT_EQ(pty.read(frame.size()), frame);
    // An empty write is no error: it returns 0, while -1 is what a closed channel gives.
    EXPECT_EQ(com.write(frame.data(), 0, 60000), 0);
    com.close();
}

TEST(ChannelWrite, StalledLineEndsOnTheCallersTimeOut)
{
    PtyPair pty;
    KvPlatformUsbIO usb;
    ASSERT_TRUE(usb.open(pty.slavePath().c_str()));
    // One mebibyte that nobody reads at the other end, far more than a terminal buffers, so the
    // write has to stall part way.
    const Bytes big(1 << 20, 0xA5);
    CaptureStderr();
    const int written = usb.write(big.data(), static_cast<int>(big.size()), 300);
    const std::string diagnostics = GetCapturedStderr();
    // A time-out reports the bytes that got through and not -1, so a caller can tell a slow line
    // from a closed one.
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
    // The message has to carry the caller's 300 ms and the very count that was returned. The
    // spelling is part of the expected text.
    EXPECT_NE(diagnostics.find("Write canceled on timeout 300. Writted bytes " + std::to_string(written)
                               + ".\r\n"),
              std::string::npos)
        << diagnostics;
    usb.close();
}

TEST(ChannelWrite, SerialDriverBoundEndsAWriteBeforeALongCallerTimeOut)
{
    // At 115200 baud the bound is 1 ms per byte plus 2000 ms.
    PtyPair pty;
    KvPlatformComIO com;
    ASSERT_TRUE(openCom(com, pty.slavePath(), 115200));
    // The output queue is full before the write starts, so not one byte of the frame can be taken
    // and the expected count is exactly 0.
    fillSlaveOutput(pty.slavePath());
    const Bytes frame(100, 0x11);
    CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const int written = com.write(frame.data(), 100, 60000);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string diagnostics = GetCapturedStderr();
    EXPECT_EQ(written, 0);
    // 100 bytes at 1 ms each plus 2000 ms make 2100 ms, less than the caller's 60000, so the
    // smaller bound shows up in the message.
    EXPECT_NE(diagnostics.find("Write canceled on timeout 2100. Writted bytes 0.\r\n"), std::string::npos)
        << diagnostics;
    // Deliberately loose, so that a busy machine does not fail the test; the exact bound is proved
    // by the message.
    EXPECT_LT(took, 30s);  // far below the caller's minute
    com.close();
}

TEST(ChannelWrite, CloseFromAnotherThreadEndsAPendingWrite)
{
    PtyPair pty;
    KvPlatformComIO com;
    ASSERT_TRUE(openCom(com, pty.slavePath()));
    fillSlaveOutput(pty.slavePath());

    std::atomic<pid_t> writerTid{0};
    std::atomic<int> result{0};
    CaptureStderr();
    std::thread writer([&] {
        // Has to be taken inside the writer, because it is this thread's own id that the wait
        // looks up. Until it is stored, 0 means not started.
        writerTid = ::gettid();
        const Bytes frame(64, 0x22);
        result = com.write(frame.data(), 64, 60000);
    });
    while (writerTid.load() == 0)
        std::this_thread::yield();
    // Closing any earlier could overtake the write, and the test would then show a write on a
    // closed channel instead of an interrupted one.
    ASSERT_TRUE(waitUntilBlockedInPoll(writerTid.load()));
    com.close();
    writer.join();
    // Fetched after the join, when the writer can print nothing more.
    const std::string diagnostics = GetCapturedStderr();
    EXPECT_EQ(result.load(), -1);
    EXPECT_NE(diagnostics.find("Write exit on closed\r\n"), std::string::npos) << diagnostics;
}

TEST(ChannelRead, HangUpOfTheOtherEndClosesTheChannel)
{
    PtyPair pty;
    KvPlatformComIO com;
    KvCallbackRecorder recorder;
    recorder.attachTo(com);
    ASSERT_TRUE(openCom(com, pty.slavePath()));
    CaptureStderr();
    // On Linux, once the master is gone a read on the slave fails with EIO, the error 5 expected
    // in the message below.
    pty.closeMaster();
    // The five seconds are only a limit; the failed read should end the call long before.
    const int received = com.receive(KvIO::Clock::now() + std::chrono::seconds(5), 1);
    const std::string diagnostics = GetCapturedStderr();
    EXPECT_EQ(received, -1);
    // Nobody called close(): receive() closed the channel itself when the read failed.
    EXPECT_FALSE(com.isOpen());
    EXPECT_NE(diagnostics.find("Read failed on error 5\r\n"), std::string::npos) << diagnostics;
    const uint8_t byte = 0;
    EXPECT_EQ(com.write(&byte, 1, 1000), -1);
    // Checked after the failed write, so it also shows that using the closed channel raises no
    // second close callback.
    EXPECT_EQ(recorder.closeCount(), 1);
}

TEST(SerialBaudRate, ChangesTheSpeedOfTheOpenPortOnly)
{
    PtyPair pty;
    KvPlatformComIO com;
    KvCallbackRecorder recorder;
    recorder.attachTo(com);
    ASSERT_TRUE(openCom(com, pty.slavePath(), 9600));
    // Output still queued before a change must survive it.
    const Bytes pending = {1, 2, 3, 4};
    // Left unread at the master until after the loop, so these bytes have to survive all eight
    // rate changes.
    ASSERT_EQ(com.write(pending.data(), 4, 1000), 4);

    // 250000, 256000, 750000 and 1125000 have no termios speed constant and need a custom rate.
    // The list ends at 9600 to include the way back down.
    for (int rate : {115200, 250000, 256000, 500000, 750000, 1125000, 1500000, 9600}) {
        SCOPED_TRACE(rate);
        // Read again in each round, because a refused rate has to leave the last accepted one in
        // place, which need not be the 9600 of the open.
        const unsigned before = pty.settings().speed;
        // Whether a terminal takes a custom rate is the kernel's business:
        // either it is taken as asked, or refused with the old rate kept.
        if (com.setBaudRate(rate))
            EXPECT_EQ(pty.settings().speed, static_cast<unsigned>(rate));
        else
            EXPECT_EQ(pty.settings().speed, before);
        EXPECT_TRUE(com.isOpen());
    }
    EXPECT_EQ(pty.read(4), pending);
    pty.write({7, 8});
    ASSERT_TRUE(recorder.receiveBytes(com, 2)) << "the port still receives";
    EXPECT_FALSE(com.setBaudRate(0));
    EXPECT_FALSE(com.setBaudRate(-1));
    com.close();
    // The rate itself is valid; it is refused because the port is closed.
    EXPECT_FALSE(com.setBaudRate(9600));
}

TEST(ChannelClose, DestroyingAnOpenChannelReleasesThePort)
{
    PtyPair pty;
    {
        // The inner scope ends without a close(), so the destructor alone has to give the port
        // back.
        KvPlatformComIO com;
        ASSERT_TRUE(openCom(com, pty.slavePath()));
    }
    KvPlatformComIO again;
    EXPECT_TRUE(openCom(again, pty.slavePath()));
    again.close();
}
