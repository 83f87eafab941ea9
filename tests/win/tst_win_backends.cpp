// What only the Win32 backends have: the COM device path, the line settings
// and write time-outs as the driver holds them, the driver's own write
// time-out on a stalled line, the pure parts of the SetupAPI listings, the
// host address enumerator's buffer sizes, Winsock's receive results and
// options, the resolver, and the USB channel's exclusive open. Runs under
// wine with COM5 on a pseudo-terminal (tests/win/run-wine-test.sh).

#include "win/KvWindows_win.h"

#include "ChannelRigs.h"
#include "KvAddressResolver.h"
#include "KvNetDiscovery.h"
#include "KvPlatformDiscovery.h"
#include "KvPortListing.h"
#include "KvRecordFile.h"
#include "KvTargetLock.h"
#include "KvWakeup.h"
#include "win/KvComSettings_win.h"
#include "win/KvOverlappedRequest_win.h"
#include "win/KvPortListing_win.h"
#include "win/PtyPeerClient_win.h"

#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A serial channel whose driver settings the test can read back.
class ProbedComIO : public KvComIO_win {
public:
    COMMTIMEOUTS timeouts()
    {
        COMMTIMEOUTS t{};
        GetCommTimeouts(currentHandle(), &t);
        return t;
    }
    DCB state()
    {
        DCB d;
        std::memset(&d, 0, sizeof d);
        // GetCommState() expects the caller to have set DCBlength, so this must come after the
        // memset and before the call.
        d.DCBlength = sizeof d;
        GetCommState(currentHandle(), &d);
        return d;
    }
    // Plays a driver that takes the event wait but never reports a received
    // character: a new mask ends the pending wait, and the next waits watch
    // only for a break.
    bool reportNoReceivedCharacters() { return SetCommMask(currentHandle(), EV_BREAK) != FALSE; }
};

// Gives each test the far end of the serial line and a closed channel to open. The pseudo-terminal
// outlives a single test, so SetUp() drains it first; otherwise bytes left by an earlier test,
// such as the one that fills the line, could be taken for this test's. TearDown() closes the port
// even when an ASSERT ended the test early, so that the next test can open it.
class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.isReady()) << line.why();
        line.drain();
    }
    void TearDown() override { com.close(); }

    bool openAt(int baudRate, int dataBits = 8, int parity = KvComIO::ParityNone,
                int stopBits = KvComIO::OneStopBit, int flowControl = KvComIO::FlowNone)
    {
        return com.open(line.portName().c_str(), baudRate, dataBits, parity, stopBits, flowControl);
    }

    PtyPeerClient line;
    ProbedComIO com;
};

TEST(ComDevicePath, PortNamesGetTheDeviceNamespacePrefixOnce)
{
    const std::string longest(KvComIO_win::kPathBufferSize - 1 - 4, 'C');
    struct Case {
        std::string name;
        bool accepted;
        std::string path;
    };
    const Case cases[] = {
        {"COM3", true, "\\\\.\\COM3"},
        {"\\\\.\\COM12", true, "\\\\.\\COM12"},
        {longest, true, "\\\\.\\" + longest},
        {longest + "C", false, ""},
        {"\\\\.\\" + longest, true, "\\\\.\\" + longest},
        {"\\\\.\\" + longest + "C", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char path[KvComIO_win::kPathBufferSize];
        // Filled with a letter so that a refusal is seen to store an empty text: a buffer left
        // alone would not compare equal to "".
        std::memset(path, 'x', sizeof path);
        EXPECT_EQ(KvComIO_win::devicePathFor(c.name.c_str(), path), c.accepted);
        EXPECT_EQ(std::string(path), c.path);
    }
    char path[KvComIO_win::kPathBufferSize];
    EXPECT_FALSE(KvComIO_win::devicePathFor(nullptr, path));
}

// The expected values fit 1000 / (rate / 10 + 1) + 1 in integer arithmetic, taking ten bits to a
// character. 9600 gives 1000 / 961 + 1 = 2, 1200 gives 1000 / 121 + 1 = 9, and from 19200 up the
// quotient is 0, leaving 1. The added 1 in the divisor is what lets rate 1 pass without a division
// by zero: 1000 / 1 + 1 = 1001.
TEST(ComWriteTimeouts, MultiplierIsOneCharacterTimePlusOneMillisecond)
{
    const std::pair<int, uint32_t> cases[] = {{1200, 9}, {2400, 5}, {9600, 2}, {19200, 1}, {115200, 1}, {1, 1001}};
    for (const auto& c : cases)
        EXPECT_EQ(KvComIO_win::writeMultiplierMs(c.first), c.second) << c.first;
}

// Looks at each open from both ends: the time-outs and control block as the driver returns them,
// and the settings text that the far end reads from the pseudo-terminal. An interval of MAXDWORD
// with both read totals at 0 is the Win32 way to ask for reads that return at once with whatever
// is already queued. The port is closed at the end of each round because the next rate needs a
// fresh open.
TEST_F(ComPortTest, OpenSetsTheDriverFromTheRate)
{
    const std::pair<int, DWORD> cases[] = {{1200, 9}, {9600, 2}, {115200, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_TRUE(openAt(c.first));
        const COMMTIMEOUTS t = com.timeouts();
        EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD) << "reads return at once";
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, c.second);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 2000u);
        const DCB d = com.state();
        EXPECT_EQ(d.BaudRate, static_cast<DWORD>(c.first));
        EXPECT_EQ(d.ByteSize, 8);
        EXPECT_EQ(d.Parity, NOPARITY);
        EXPECT_EQ(d.StopBits, ONESTOPBIT);
        EXPECT_NE(line.settings().find("speed=" + std::to_string(c.first) + " bits=8 parity=N stop=1"),
                  std::string::npos)
            << line.settings();
        com.close();
    }
}

// The write multiplier is worked out at open and must survive a change of rate: 9600 gives 2, and
// an open at 115200 would have given 1, so the 2 seen after setBaudRate() shows that the time-outs
// were left alone. Refused rates must not disturb the rate in force, and a closed port refuses
// even a good one.
TEST_F(ComPortTest, SetBaudRateKeepsTheWriteMultiplierOfTheOpen)
{
    ASSERT_TRUE(openAt(9600));
    ASSERT_TRUE(com.setBaudRate(115200));
    EXPECT_EQ(com.state().BaudRate, 115200u);
    EXPECT_EQ(com.timeouts().WriteTotalTimeoutMultiplier, 2u) << "still the one for 9600 baud";
    EXPECT_NE(line.settings().find("speed=115200 "), std::string::npos) << line.settings();

    EXPECT_FALSE(com.setBaudRate(0));
    EXPECT_FALSE(com.setBaudRate(-9600));
    EXPECT_EQ(com.state().BaudRate, 115200u) << "a refused rate changes nothing";

    // The line still carries bytes both ways.
    const uint8_t ping[] = {0x55, 0xAA};
    EXPECT_EQ(com.write(ping, 2, 1000), 2);
    EXPECT_EQ(line.read(2, 5s), (Bytes{0x55, 0xAA}));
    com.close();
    EXPECT_FALSE(com.setBaudRate(9600)) << "closed";
}

// Checks the control block as a pure function, so no port is needed. In the rows below, data bits
// of 3 and 9 become 8 while 4, 5 and 7 are kept; parity 7 or -1 becomes none, stop bits 3 or -1
// become one, and flow control 4 or -1 becomes none. Each setting falls back by itself and does
// not make the call fail.
TEST(ComControlBlock, LineSettingsOutsideTheTableFallBack)
{
    struct Case {
        int dataBits, parity, stopBits, flowControl;
        BYTE byteSize, parityCode, stopCode;
        bool xonXoff, cts, dsr;
    };
    const Case cases[] = {
        {8, 0, 0, 0, 8, NOPARITY, ONESTOPBIT, false, false, false},
        {9, 0, 0, 0, 8, NOPARITY, ONESTOPBIT, false, false, false},
        {3, 0, 0, 0, 8, NOPARITY, ONESTOPBIT, false, false, false},
        {4, 0, 0, 0, 4, NOPARITY, ONESTOPBIT, false, false, false},
        {7, 2, 2, 0, 7, EVENPARITY, TWOSTOPBITS, false, false, false},
        {5, 4, 1, 0, 5, SPACEPARITY, ONE5STOPBITS, false, false, false},
        {8, 7, 3, 4, 8, NOPARITY, ONESTOPBIT, false, false, false},
        {8, -1, -1, -1, 8, NOPARITY, ONESTOPBIT, false, false, false},
        {8, 0, 0, 1, 8, NOPARITY, ONESTOPBIT, true, false, false},
        {8, 0, 0, 2, 8, NOPARITY, ONESTOPBIT, false, true, false},
        {8, 0, 0, 3, 8, NOPARITY, ONESTOPBIT, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataBits << " " << c.parity << " " << c.stopBits << " " << c.flowControl);
        const DCB d = kvComControlBlock(57600, c.dataBits, c.parity, c.stopBits, c.flowControl);
        EXPECT_EQ(d.DCBlength, sizeof(DCB));
        EXPECT_EQ(d.BaudRate, 57600u);
        EXPECT_EQ(d.ByteSize, c.byteSize);
        EXPECT_EQ(d.Parity, c.parityCode);
        EXPECT_EQ(d.StopBits, c.stopCode);
        // XON/XOFF is switched on for output alone: fOutX follows the case, while fInX is among
        // the fields expected to be 0 in every row below.
        EXPECT_EQ(d.fOutX, c.xonXoff ? 1u : 0u);
        EXPECT_EQ(d.XonChar, c.xonXoff ? 0x11 : 0);
        EXPECT_EQ(d.XoffChar, c.xonXoff ? 0x13 : 0);
        EXPECT_EQ(d.fOutxCtsFlow, c.cts ? 1u : 0u);
        EXPECT_EQ(d.fOutxDsrFlow, c.dsr ? 1u : 0u);
        // The same whatever was asked for.
        EXPECT_EQ(d.fBinary, 1u);
        EXPECT_EQ(d.fParity, 1u);
        EXPECT_EQ(d.fAbortOnError, 1u);
        EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
        EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
        // The fields are joined with OR so that a single comparison with 0 proves that none of
        // them is set.
        EXPECT_EQ(d.fInX | d.fDsrSensitivity | d.fTXContinueOnXoff | d.fErrorChar | d.fNull, 0u);
        EXPECT_EQ(d.XonLim | d.XoffLim, 0);
        EXPECT_EQ(d.ErrorChar | d.EofChar | d.EvtChar, 0);
    }
}

// The same figures as the driver test above, taken from the function without a port. With 9 ms per
// byte and 2000 ms on top, a write of 10 bytes at 1200 baud may take 10 * 9 + 2000 = 2090 ms
// before the driver ends it.
TEST(ComTimeouts, ReadsReturnAtOnceAndWritesMayTakeTwoSecondsMore)
{
    const COMMTIMEOUTS t = kvComTimeouts(1200);
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 9u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 2000u);
}

// A pseudo-terminal keeps 8 data bits and no parity whatever it is told;
// stop bits, handshakes and the rate do reach it.
TEST_F(ComPortTest, LineSettingsReachTheLine)
{
    struct Case {
        int dataBits, parity, stopBits, flowControl;
        const char* line;
    };
    // Each text is a piece of the far end's settings line, in the order that line is printed. The
    // second row asks for values outside the table, so it also shows the fallback reaching a real
    // port.
    const Case cases[] = {
        {8, 0, 2, 0, "stop=2 ixon=0 crtscts=0"},
        {9, 7, 3, 4, "bits=8 parity=N stop=1 ixon=0 crtscts=0"},
        {8, 0, 0, 1, "stop=1 ixon=1 crtscts=0"},
        {8, 0, 0, 2, "stop=1 ixon=0 crtscts=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(openAt(19200, c.dataBits, c.parity, c.stopBits, c.flowControl));
        const std::string settings = line.settings();
        // The blank after the number belongs to the match: without it, 19200 would also be found
        // in a longer rate that begins with the same digits.
        EXPECT_NE(settings.find("speed=19200 "), std::string::npos) << settings;
        EXPECT_NE(settings.find(c.line), std::string::npos) << settings;
        com.close();
    }
}

// Opening by name alone has no rate argument, so this pins the defaults. The multiplier of 2 shows
// that the time-outs were derived from the default 9600 as well, and not left as the driver had
// them.
TEST_F(ComPortTest, SingleNameOpenIs9600EightBitsNoParityOneStopBit)
{
    ASSERT_TRUE(com.openImpl(line.portName().c_str()));
    const DCB d = com.state();
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(com.timeouts().WriteTotalTimeoutMultiplier, 2u);
}

// A name that already carries the prefix must not get a second one. Reading the byte at the far
// end proves that the open reached the same port, not just that some open succeeded.
TEST_F(ComPortTest, PrefixedNameOpensTheSamePort)
{
    const std::string prefixed = "\\\\.\\" + line.portName();
    ASSERT_TRUE(com.open(prefixed.c_str(), 9600, 8, 0, 0, 0));
    const uint8_t ping[] = {0x31};
    EXPECT_EQ(com.write(ping, 1, 1000), 1);
    EXPECT_EQ(line.read(1, 5s), (Bytes{0x31}));
}

// The rates cover different ways to go wrong. -15 and -19 both divide to -1, so adding 1 gives a
// zero divisor; 0 and -1 divide to 0 and give a divisor of 1, which would compute without
// complaint, so they have to be refused as rates. INT_MIN is the far end of the range. A refusal
// must come before the port is taken and must not report a close, which the good open at the end
// and the callback count confirm.
TEST_F(ComPortTest, RatesThatCannotBeRightAreRefusedBeforeAnyDivision)
{
    KvCallbackRecorder log;
    com.setCloseCallback(&KvCallbackRecorder::onClosed, &log);
    // -15 / 10 + 1 is 0: the write multiplier would divide by it.
    for (int rate : {0, -1, -15, -19, INT_MIN}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(openAt(rate));
        EXPECT_FALSE(com.isOpen());
    }
    EXPECT_EQ(log.closeCount(), 0) << "nothing was open";
    EXPECT_TRUE(openAt(9600)) << "the port was never taken";
    com.close();
    // The recorder is a local and dies before the fixture's channel, which TearDown() closes once
    // more, so the channel must not keep a pointer to it.
    com.setCloseCallback(nullptr, nullptr);
}

TEST_F(ComPortTest, NamesTooLongForThePathBufferAreRefused)
{
    // As long as the whole buffer, so it leaves no room for the NUL even before a prefix is added.
    const std::string name(KvComIO_win::kPathBufferSize, 'C');
    EXPECT_FALSE(com.open(name.c_str(), 9600, 8, 0, 0, 0));
    EXPECT_FALSE(com.open(("\\\\.\\" + name).c_str(), 9600, 8, 0, 0, 0));
    EXPECT_FALSE(com.open("", 9600, 8, 0, 0, 0));
    EXPECT_FALSE(com.isOpen());
}

// With the line full, the write can make no progress and has to end by the driver's time-out: 10
// bytes * 2 ms + 2000 ms = 2020 ms. The bounds of 1500 and 15000 ms are wide enough for a slow
// machine, yet stay well clear of the 60000 ms the caller allows, so the test can tell which limit
// ended the write. The result is 0 bytes, not an error, and the port stays open.
TEST_F(ComPortTest, DriverWriteTimeOutEndsAWriteOnAStalledLine)
{
    ASSERT_TRUE(openAt(9600));
    // A count of 0 would mean that the line was never filled; the write could then succeed, and
    // the test would show nothing about time-outs.
    ASSERT_GT(line.fillLine(), 0u);
    const uint8_t data[10] = {};
    DebugOutputCapture debug;
    const Clock::time_point start = Clock::now();
    // The driver allows 2 ms per byte at 9600 baud plus 2000 ms, well before
    // the caller's own minute.
    EXPECT_EQ(com.write(data, 10, 60000), 0);
    const long long elapsed = millisecondsSince(start);
    EXPECT_GE(elapsed, 1500);
    EXPECT_LT(elapsed, 15000);
    EXPECT_EQ(debug.finish().find("Write failed"), std::string::npos) << "a time-out is no failure";
    EXPECT_TRUE(com.isOpen());
}

TEST_F(ComPortTest, InputArrivesWhenTheDriverNeverReportsIt)
{
    ASSERT_TRUE(openAt(115200));
    ASSERT_TRUE(com.reportNoReceivedCharacters());
    // A wait that began before the new mask may still report this byte; the
    // waits after it watch only for a break.
    KvCallbackRecorder received;
    com.setReadCallback(&KvCallbackRecorder::onData, &received);
    ASSERT_TRUE(line.write({0x01}));
    ASSERT_TRUE(received.receiveBytes(com, 1, 10s));
    // The count given to receiveBytes() is a running total: the byte received above plus these two
    // make the 3 waited for below.
    ASSERT_TRUE(line.write({0x5A, 0xA5}));
    // The receive looks at the input queue again after a bounded wait.
    EXPECT_TRUE(received.receiveBytes(com, 3, 10s));
    EXPECT_EQ(received.bytes(), (Bytes{0x01, 0x5A, 0xA5}));
}

// The simulated printer (corvane-printer-sim --pty) on the COM port the
// runner maps to its pseudo-terminal: the identification request, framed by
// hand as the packet format's worked example, comes back answered.
TEST(SimulatedPrinter, AnswersTheIdentificationOverTheComPort)
{
    const char* port = std::getenv("CORVANE_SIM_COM");
    if (port == nullptr)
        GTEST_SKIP() << "no native corvane-printer-sim given (CORVANE_SIM_PROGRAM)";
    // Declared before the channel, so it is destroyed after it and the read callback's pointer
    // stays good for the channel's whole life.
    KvCallbackRecorder received;
    KvComIO_win com;
    com.setReadCallback(&KvCallbackRecorder::onData, &received);
    ASSERT_TRUE(com.open(port, 115200, 8, KvComIO::ParityNone, KvComIO::OneStopBit, KvComIO::FlowNone));
    // Twelve header bytes and eight of data make the 20 that are written. Bytes 2 and 3 hold the
    // command and 8 and 9 the data length, low byte first. Byte 10 is the XOR of the ten before
    // it: 03 ^ FF ^ 20 ^ 08 = D4. Byte 11 is the XOR of the data, here 18. A change to any byte
    // needs the matching check byte worked out again.
    const Bytes request = {0x03, 0xFF, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                           0xD4, 0x18, 'D',  'E',  'V',  'I',  'C',  'E',  '?',  '?'};
    ASSERT_EQ(com.write(request.data(), static_cast<int>(request.size()), 1000), 20);

    // The reply is taken in two steps because its length is known only from the header. The second
    // wait asks for 12 + length as a running total, and the frame is then read from the start of
    // the recorder, header included.
    ASSERT_TRUE(received.receiveBytes(com, 12));
    const Bytes header = received.bytes();
    EXPECT_EQ(header[0], 0x03);
    EXPECT_EQ(header[2] | (header[3] << 8), 0x20) << "the request's command";
    EXPECT_EQ(header[4] | header[5] | header[6] | header[7], 0) << "and its parameter";
    uint8_t headerCheck = 0;
    for (int i = 0; i < 10; ++i)
        headerCheck ^= header[i];
    EXPECT_EQ(header[10], headerCheck);
    const std::size_t length = header[8] | (header[9] << 8);
    ASSERT_TRUE(received.receiveBytes(com, 12 + length));
    const Bytes frame = received.bytes();
    uint8_t dataCheck = 0;
    for (std::size_t i = 12; i < 12 + length; ++i)
        dataCheck ^= frame[i];
    EXPECT_EQ(frame[11], dataCheck);
    const std::string identification(frame.begin() + 12, frame.begin() + 12 + length);
    EXPECT_NE(identification.find("CorvaneSim"), std::string::npos) << identification;
    com.close();
}

TEST(FriendlyNames, ThePortNameIsTheTextInTheComParentheses)
{
    // The port is the text between an opening "(COM" and the next closing parenthesis, wherever
    // that pair stands in the name. Other parentheses before or after it, as in "Intel(R)" or
    // "(x)", are passed over, a bare "(COM)" does not count, and a pair with either parenthesis
    // missing is skipped.
    struct Case {
        const char* friendlyName;
        const char* port;  // nullptr: skipped
    };
    const Case cases[] = {
        {"USB Serial Port (COM3)", "COM3"},
        {"Communications Port (COM1)", "COM1"},
        {"(COM12)", "COM12"},
        {"Port (COM)", nullptr},
        {"Adapter (rev 2) (COM7)", "COM7"},
        {"Intel(R) Active Management Technology - SOL (COM3)", "COM3"},
        {"Printer Port (LPT1)", nullptr},
        {"USB Serial Port (COM4", nullptr},
        {"USB Serial Port COM4)", nullptr},
        {"Bluetooth (COM9) (x)", "COM9"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.friendlyName);
        // A skipped name must leave the caller's text as it was, so the string starts with
        // something no port is called.
        std::string port = "unchanged";
        EXPECT_EQ(kvPortNameFromFriendlyName(c.friendlyName, &port), c.port != nullptr);
        EXPECT_EQ(port, c.port != nullptr ? c.port : "unchanged");
    }
    std::string port;
    EXPECT_FALSE(kvPortNameFromFriendlyName(nullptr, &port));
}

// The bytes of a multi-string up to and including its closing empty text.
std::string listOf(const char* buffer, std::size_t size)
{
    std::string list;
    // Stops one short of size, since each step also looks at the byte after the current one.
    // "COM3" with its two NULs comes out as "COM3||". A list that is not closed within size never
    // gets the double bar, so it cannot match an expected text.
    for (std::size_t i = 0; i + 1 < size; ++i) {
        list += buffer[i] == '\0' ? '|' : buffer[i];
        if (buffer[i] == '\0' && buffer[i + 1] == '\0')
            return list + '|';
    }
    return list;
}

TEST(MultiStringWriter, AnEntryNeedsRoomForItsNulAndTheClosingOne)
{
    struct Case {
        unsigned capacity;
        const char* list;  // '|' for NUL
        int count;
    };
    // "COM3" takes 5 bytes and needs a sixth for the closing NUL; an entry
    // that does not fit is skipped and a later, shorter one may still go in.
    const Case cases[] = {
        {0, "", 0},
        {2, "", 0},
        {3, "C||", 1},
        {6, "COM3||", 1},
        {11, "COM3|C||", 2},
        {12, "COM3|COM12||", 2},
        {100, "COM3|COM12|C||", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        char buffer[100];
        std::memset(buffer, '#', sizeof buffer);
        KvMultiStringWriter writer(buffer, c.capacity);
        // At capacity 11, COM3 uses 5 bytes; COM12 would need 5 + 6 + 1 = 12 and is skipped, while
        // C needs 5 + 2 + 1 = 8 and goes in. At 12, COM12 just fits and leaves no room for C.
        for (const char* entry : {"COM3", "COM12", "C"})
            writer.append(entry);
        EXPECT_EQ(writer.count(), c.count);
        if (c.count == 0) {
            EXPECT_EQ(buffer[0], '#') << "nothing stored, nothing touched";
        } else {
            EXPECT_EQ(listOf(buffer, c.capacity), c.list);
        }
    }
}

// Runs against whatever ports the machine has, so no count is expected and an empty listing is a
// valid result. What is checked is the shape: count non-empty texts one after another, then an
// empty one that closes the list, or an untouched buffer when the count is 0.
TEST(PortListings, ListingsAreWellFormedMultiStrings)
{
    for (auto listing : {&enumComPortNames, &enumUsbPortPaths}) {
        char buffer[4096];
        std::memset(buffer, '#', sizeof buffer);
        const int count = listing(buffer, sizeof buffer);
        ASSERT_GE(count, 0);
        if (count == 0) {
            EXPECT_EQ(buffer[0], '#') << "the buffer is left untouched";
            continue;
        }
        const char* entry = buffer;
        for (int i = 0; i < count; ++i) {
            ASSERT_LT(entry, buffer + sizeof buffer);
            EXPECT_NE(entry[0], '\0');
            entry += std::strlen(entry) + 1;
        }
        EXPECT_EQ(entry[0], '\0') << "closed by an empty text";
    }
    // One byte cannot hold even the shortest entry, which needs a character, its NUL and the
    // closing NUL.
    char tiny[1] = {'#'};
    EXPECT_EQ(enumComPortNames(tiny, 1), 0);
    EXPECT_EQ(tiny[0], '#');
}

// Asks for the size first and then fills a buffer of that size, the order in which a caller would
// use the enumerator. The size counts length + 2 for each address, although the list itself takes
// length + 1 for each and one closing NUL for the whole, so with several addresses some bytes stay
// unused. The host's addresses are not known beforehand; the checks compare the answers with one
// another.
TEST(HostAddresses, RequiredSizeHoldsTheWholeListInBothForms)
{
    KvPlatformHostIPEnumerator enumerator;
    uint32_t required = 1;
    EXPECT_EQ(enumerator.enumerate(static_cast<char*>(nullptr), 0, &required), 0) << "a size query copies nothing";

    // One element more than required, so that narrow[0] exists even when no address was found and
    // the size is 0.
    std::vector<char> narrow(required + 1, '#');
    uint32_t again = 0;
    const int count = enumerator.enumerate(narrow.data(), required, &again);
    EXPECT_EQ(again, required);
    std::vector<std::string> texts;
    uint32_t total = 0;
    for (const char* text = narrow.data(); static_cast<int>(texts.size()) < count; text += std::strlen(text) + 1) {
        texts.emplace_back(text);
        total += static_cast<uint32_t>(texts.back().size()) + 2;
        EXPECT_TRUE(kvIsDottedIPv4(text)) << text;
    }
    EXPECT_EQ(total, required) << "length + 2 per address";
    if (count == 0) {
        EXPECT_EQ(required, 0u);
        EXPECT_EQ(narrow[0], '#') << "nothing found, nothing touched";
        return;
    }
    // The stored texts take total - count bytes with their NULs counted once, so the closing one
    // stands right after them. For a single address of 10 characters total is 12, the text's own
    // NUL is at 10 and the closing one at 11.
    EXPECT_EQ(narrow[total - count], '\0') << "closed by an empty text";
    EXPECT_EQ(enumerator.enumerate(narrow.data(), required - 1, nullptr), count - 1)
        << "one byte short leaves the last address out";

    // The wide form: 16-bit characters, 2 x length + 4 bytes per address.
    uint32_t wideRequired = 0;
    EXPECT_EQ(enumerator.enumerate(static_cast<wchar_t*>(nullptr), 0, &wideRequired), 0);
    // required - 2 * count is the number of characters in all addresses together. One address of
    // 10 characters needs 12 bytes in the narrow form and 2 * 10 + 4 = 24 in the wide one.
    EXPECT_EQ(wideRequired, 2 * (required - 2 * count) + 4 * count);
    std::vector<wchar_t> wide(wideRequired / 2 + 1, L'#');
    EXPECT_EQ(enumerator.enumerate(wide.data(), wideRequired, nullptr), count);
    EXPECT_EQ(std::wstring(wide.data()), std::wstring(texts[0].begin(), texts[0].end()));
}

// Splits the receive errors in two: 0 for those that only mean that no data came this time, -1 for
// a real failure. WSAECONNRESET belongs to the first group because on a UDP socket it reports that
// an earlier datagram met a closed port, while the socket itself remains usable.
TEST(WinsockReceive, ErrorsThatMeanNothingArrivedGiveZero)
{
    const std::pair<int, int> cases[] = {
        {WSAEINTR, 0},      {WSAEINVAL, 0},   {WSAETIMEDOUT, 0},  {WSAECONNRESET, 0},
        {WSAEMSGSIZE, -1},  {WSAENETDOWN, -1}, {WSAENOTSOCK, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KvUdpClientIO_win::receiveErrorResult(c.first), c.second) << c.first;
}

template <typename T>
T socketOption(uintptr_t s, int option)
{
    // T has to be the type Winsock uses for the option: int for the switches and DWORD, in
    // milliseconds, for the time-outs. The value starts at zero because the result of getsockopt()
    // is not looked at.
    T value{};
    int size = sizeof value;
    getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, option, reinterpret_cast<char*>(&value), &size);
    return value;
}

TEST(WinsockOptions, SettersReachTheSocket)
{
    KvUdpClientIO_win channel;
    EXPECT_FALSE(channel.setReuseAddress(true)) << "closed";
    ASSERT_TRUE(channel.create(nullptr, 0, "127.0.0.1", 9));
    const uintptr_t s = channel.socketHandle();

    // Switched off before it is switched on, so the option read back is seen to follow the setter
    // in both directions.
    ASSERT_TRUE(channel.setReuseAddress(false));
    EXPECT_EQ(socketOption<int>(s, SO_REUSEADDR), 0);
    ASSERT_TRUE(channel.setReuseAddress(true));
    EXPECT_NE(socketOption<int>(s, SO_REUSEADDR), 0);
    ASSERT_TRUE(channel.setBroadcast(true));
    EXPECT_NE(socketOption<int>(s, SO_BROADCAST), 0);
    ASSERT_TRUE(channel.setReceiveTimeout(1500));
    EXPECT_EQ(socketOption<DWORD>(s, SO_RCVTIMEO), 1500u);
    ASSERT_TRUE(channel.setSendTimeout(500));
    EXPECT_EQ(socketOption<DWORD>(s, SO_SNDTIMEO), 500u);
    EXPECT_TRUE(channel.setSendBufferSize(32768));
    EXPECT_TRUE(channel.setReceiveBufferSize(32768));
}

// What a search reported, on whatever thread it did.
struct FoundPrinters {
    // A static function with a context pointer, as the plain callback pointer in DiscoveryContext
    // requires. It runs on the receive thread while the test waits on its own, so lines is changed
    // under the mutex and the waiter is then notified.
    static void record(const char* localIp, const char* mac, const char* address, const char* name, void* self)
    {
        auto* found = static_cast<FoundPrinters*>(self);
        std::lock_guard<std::mutex> lock(found->mutex);
        found->lines.push_back(std::string(localIp) + " " + mac + " " + address + " " + name);
        found->changed.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return lines.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

// Follows one search from end to end: the query goes out through the handler's channel, a loopback
// socket plays the printer and answers, and the receive thread hands the reply to
// parseDiscoveryReply, which reports it to FoundPrinters. The recorder and the context are
// declared before the handler, so they are destroyed after it and outlive the thread that uses
// them.
TEST(DiscoveryHandler, AReplyReachesTheSearchAndStoppingEndsTheReceiveThread)
{
    LoopbackSocket printer;
    ASSERT_TRUE(printer.isBound());
    FoundPrinters found;
    DiscoveryContext context;
    std::strcpy(context.localIp, "127.0.0.1");
    context.onFound = &FoundPrinters::record;
    context.onFoundData = &found;
    KvIOUdpBroadcastHandler handler;
    ASSERT_TRUE(handler.udp->createImpl("127.0.0.1", 0, "127.0.0.1", printer.port()));
    // This time-out gives the end of the test its meaning: a receive that nobody wakes could hold
    // the thread for up to 1000 ms, so leaving in under 900 points to the close having ended the
    // wait.
    ASSERT_TRUE(handler.udp->setReceiveTimeout(1000));
    handler.onReceive = parseDiscoveryReply;
    handler.onReceiveData = &context;
    handler.startReceiveThread();
    handler.waitUntilReceiving();

    ASSERT_EQ(handler.udp->write(kDiscoveryQuery, kDiscoveryQuerySize, 1000), kDiscoveryQuerySize);
    EXPECT_EQ(printer.receive(), Bytes(kDiscoveryQuery, kDiscoveryQuery + kDiscoveryQuerySize));
    // Only the parts that the expected line depends on are filled in: the opening bytes, the
    // hardware address from byte 14 and the name from byte 56. The zeros around them also end the
    // name, which is copied without a NUL.
    Bytes reply(kDiscoveryReplySize, 0);
    const uint8_t head[] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x71};
    const uint8_t mac[] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::memcpy(reply.data(), head, sizeof head);
    std::memcpy(reply.data() + 14, mac, sizeof mac);
    std::memcpy(reply.data() + 56, "Corvane", 7);
    // The channel was created with local port 0, so the system chose the port and the reply has to
    // be sent to the one it really got.
    ASSERT_TRUE(printer.sendTo(reply, localPortOf(dynamic_cast<KvPlatformUdpClientIO&>(*handler.udp))));
    ASSERT_TRUE(found.waitFor(1));
    EXPECT_EQ(found.lines[0], "127.0.0.1 00-1B-2C-3D-4E-5F 127.0.0.1 Corvane");

    // Closing the channel wakes the receive thread in its one-second wait.
    const Clock::time_point start = Clock::now();
    handler.requestStop();
    handler.waitUntilLeft();
    EXPECT_LT(millisecondsSince(start), 900);
}

TEST(SystemResolver, DottedTextAndHostsFileNamesResolve)
{
    std::string address;
    EXPECT_TRUE(kvSystemResolveIPv4("127.0.0.1", &address));
    EXPECT_EQ(address, "127.0.0.1");
    address.clear();
    EXPECT_TRUE(kvSystemResolveIPv4("localhost", &address));
    EXPECT_EQ(address, "127.0.0.1");
    // Each failed lookup below must leave the caller's text alone, so one check after the three
    // calls covers them all.
    address = "unchanged";
    EXPECT_FALSE(kvSystemResolveIPv4("", &address));
    EXPECT_FALSE(kvSystemResolveIPv4(nullptr, &address));
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails whatever
    // name server the machine uses.
    EXPECT_FALSE(kvSystemResolveIPv4("no-such-printer.invalid", &address));
    EXPECT_EQ(address, "unchanged");
}

TEST(UsbChannel, ASecondOpenOfTheSamePortIsRefused)
{
    std::unique_ptr<ChannelPeer> printer = UsbKind::makePeer();
    ASSERT_TRUE(printer->isReady());
    KvUsbIO_win first;
    ASSERT_TRUE(UsbKind::open(first, *printer));
    KvUsbIO_win second;
    EXPECT_FALSE(second.open(printer->deviceName().c_str()));
    EXPECT_FALSE(second.isOpen());
    first.close();
}

// A receive with a deadline on a pipe whose far end sends nothing: the
// overlapped read is given up at the deadline and settled.
TEST(UsbChannel, AReceiveEndsAtItsDeadlineWhenNothingArrives)
{
    std::unique_ptr<ChannelPeer> printer = UsbKind::makePeer();
    ASSERT_TRUE(printer->isReady());
    KvUsbIO_win usb;
    KvCallbackRecorder received;
    usb.setReadCallback(&KvCallbackRecorder::onData, &received);
    ASSERT_TRUE(UsbKind::open(usb, *printer));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(usb.receive(start + 100ms, 1), 0);
    // Slightly under the 100 ms of the deadline, to allow for the coarse steps of timers and
    // rounding.
    EXPECT_GE(millisecondsSince(start), 90);
    EXPECT_EQ(received.chunkCount(), 0);
    // The request was settled: the channel still takes what comes next.
    ASSERT_TRUE(printer->send({0x42}));
    // A read left pending after the deadline would be first in line for this byte, and the receive
    // here would wait in vain.
    EXPECT_TRUE(received.receiveBytes(usb, 1, 10s));
    EXPECT_EQ(received.bytes(), Bytes{0x42});
    usb.close();
}

TEST(UsbChannel, PathsThatAreNoDeviceAreRefused)
{
    char directory[MAX_PATH] = {};
    char file[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, directory), 0u);
    // With 0 as its number GetTempFileNameA() also creates the file, so the open below is refused
    // because the path is no device, not because nothing is there.
    ASSERT_NE(GetTempFileNameA(directory, "kvu", 0, file), 0u);
    KvUsbIO_win usb;
    EXPECT_FALSE(usb.open(file)) << "printer data must not land in a file";
    EXPECT_FALSE(usb.open(""));
    EXPECT_FALSE(usb.open(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(usb.isOpen());
    DeleteFileA(file);
}

// A folder of this test's own under the temporary folder, with a Chinese
// name, so the record file's UTF-8 path is seen to reach the wide API.
class RecordFolder {
public:
    RecordFolder()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps test runs that go on at the same time out of each other's folder.
        folder = std::wstring(temp) + L"corvane-\u65e5\u5fd7-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    ~RecordFolder()
    {
        // The file goes first, since RemoveDirectoryW() removes only an empty folder.
        DeleteFileW(file().c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring file() const { return folder + L"\\operations.log"; }
    std::string utf8File() const
    {
        const std::wstring wide = file();
        // A length of -1 makes the call count the closing NUL too, so a two-letter ASCII path
        // gives 3. The second call writes that NUL into the string, and the resize takes it off
        // again.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], size, nullptr, nullptr);
        utf8.resize(static_cast<size_t>(size - 1));
        return utf8;
    }
    std::string contents() const
    {
        // Sharing for read and write lets the log be opened while an appender still has it open. A
        // file that cannot be opened gives an empty text, which the callers' comparisons then
        // report.
        const HANDLE h = CreateFileW(file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        std::string bytes;
        char buffer[65536];
        DWORD read = 0;
        while (h != INVALID_HANDLE_VALUE && ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read > 0)
            bytes.append(buffer, read);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return bytes;
    }

private:
    std::wstring folder;
};

// Each writer repeats a single letter, so a line with two letters in it shows that two appends ran
// into each other. The total of 2 * 200 * 3001 = 1200400 bytes catches the other kind of damage, a
// record that overwrote another and left whole lines but too few of them. The threads hold path by
// reference, so they must be joined before it goes out of scope.
TEST(RecordFile, AppendersAtOnceKeepEveryLineWhole)
{
    // Each append opens the file on its own, as two programs would: with a
    // file pointer taken at the open, two appends could land at one offset.
    RecordFolder folder;
    const std::string path = folder.utf8File();
    constexpr int kWriters = 2;
    constexpr int kRecords = 200;
    constexpr size_t kLength = 3000;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&path, writer] {
            const std::string record = std::string(kLength, static_cast<char>('a' + writer)) + '\n';
            std::string why;
            for (int i = 0; i < kRecords; ++i)
                EXPECT_TRUE(kvAppendRecord(path.c_str(), record.data(), record.size(), &why)) << why;
        });
    }
    for (std::thread& t : writers)
        t.join();

    const std::string log = folder.contents();
    ASSERT_EQ(log.size(), kWriters * kRecords * (kLength + 1));
    for (size_t start = 0; start < log.size(); start += kLength + 1) {
        const std::string line = log.substr(start, kLength);
        ASSERT_EQ(line, std::string(kLength, line[0])) << "the record at " << start << " mixes two";
        ASSERT_EQ(log[start + kLength], '\n');
    }
}

// The first record has no line end, as if its writer had stopped half way. The second append has
// to add one before its own text: 4 + 1 + 6 = 11 bytes in the file, so the broken record spoils no
// line but its own.
TEST(RecordFile, AnUnfinishedLastLineIsEndedFirst)
{
    RecordFolder folder;
    const std::string path = folder.utf8File();
    std::string why;
    ASSERT_TRUE(kvAppendRecord(path.c_str(), "torn", 4, &why)) << why;
    ASSERT_TRUE(kvAppendRecord(path.c_str(), "whole\n", 6, &why)) << why;
    EXPECT_EQ(folder.contents(), "torn\nwhole\n");
}

} // namespace

// ---------------------------------------------------------------- target lock

// The neutral wake-up a program waits through on an event of its own: the
// event set, the wake-up (which wins over it), the deadline.
TEST(Wakeup, TheNeutralWaitTellsReadyWokenAndTimedOutApart)
{
    // A manual-reset event that starts unset. Once set it stays set through every wait, which lets
    // the later steps test the wake-up against an event that is ready all along.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    KvWakeup wakeup;
    ASSERT_TRUE(wakeup.isValid());
    const KvWakeup::Waitable input{reinterpret_cast<intptr_t>(event), 0};
    const auto soon = [] { return KvWakeup::Clock::now() + std::chrono::milliseconds(20); };
    EXPECT_EQ(wakeup.waitUntil(input, soon()), KvWakeup::TimedOut);
    SetEvent(event);
    EXPECT_EQ(wakeup.waitUntil(input, KvWakeup::Clock::time_point::max()), KvWakeup::Ready);
    wakeup.wake();
    // Event and wake-up are both pending here, and the wake-up must win. After drain() the same
    // event is reported as Ready again, which shows that the wake-up was cleared and the event was
    // not used up.
    EXPECT_EQ(wakeup.waitUntil(input, KvWakeup::Clock::time_point::max()), KvWakeup::Woken);
    wakeup.drain();
    EXPECT_EQ(wakeup.waitUntil(input, soon()), KvWakeup::Ready);
    CloseHandle(event);
}

TEST(TargetLock, APortHeldUnderAnyOfItsNamesIsRefusedUntilReleased)
{
    // Held through a pointer so that the lock can be released in the middle of the test. Different
    // spellings must lead to one target: "com7" is stored as "COM7" and also blocks the prefixed
    // form. The locks conflict within a single process too, since both sides are taken here. COM8
    // is free and shows that the refusal is tied to the port and not to serial ports in general.
    auto held = std::make_unique<KvTargetLock>(KvTargetLock::forSerialPort("com7"));
    ASSERT_TRUE(held->isTaken());
    EXPECT_EQ(held->target(), "COM7");
    EXPECT_FALSE(KvTargetLock::forSerialPort("\\\\.\\COM7").isTaken());
    EXPECT_TRUE(KvTargetLock::forSerialPort("COM8").isTaken());
    // A USB printer's path, whatever its case.
    const KvTargetLock usb = KvTargetLock::forUsbPrinter("\\\\?\\USB#VID_0483&PID_5743#1#{28d78fad}");
    ASSERT_TRUE(usb.isTaken());
    EXPECT_FALSE(KvTargetLock::forUsbPrinter("\\\\?\\usb#vid_0483&pid_5743#1#{28D78FAD}").isTaken());
    const KvTargetLock printer = KvTargetLock::forNetPrinter("192.0.2.10", 5100);
    ASSERT_TRUE(printer.isTaken());
    EXPECT_FALSE(KvTargetLock::forNetPrinter("192.0.2.10", 5100).isTaken());
    held.reset();
    EXPECT_TRUE(KvTargetLock::forSerialPort("COM7").isTaken());
}

TEST(TargetLock, ALockFolderThatCannotBeMadeOrIsNoFolderIsAnErrorNotALockTaken)
{
    // A temporary folder of the test's own, named through TMP, in which a
    // file has the lock folder's name.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring own = std::wstring(temp) + L"corvane-lock-test-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(own.c_str(), nullptr));
    // An ordinary file under the lock folder's name: the folder can then be neither created nor
    // used.
    const std::wstring blocker = own + L"\\corvane-locks";
    const HANDLE file = CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    wchar_t savedTmp[MAX_PATH] = {};
    // Windows looks at TMP first when asked for the temporary folder, which is how the cases below
    // steer the lock. The old value is kept because the variable belongs to the whole process and
    // later tests need it.
    const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);

    const struct {
        std::wstring tmp;
        const char* said;
    } cases[] = {
        {own + L"\\", "corvane-locks is not a folder"},
        {own + L"\\missing\\", "cannot make "},
    };
    for (const auto& c : cases) {
        SetEnvironmentVariableW(L"TMP", c.tmp.c_str());
        const KvTargetLock lock = KvTargetLock::forSerialPort("COM9");
        // EXPECT and not ASSERT in this loop: a failed check must not leave the test before TMP is
        // put back. Unavailable differs from a port held by someone else, and problem() has to
        // begin with the fixed text, which rfind() with position 0 tests.
        EXPECT_EQ(lock.state(), KvTargetLock::State::Unavailable) << c.said;
        EXPECT_EQ(lock.problem().rfind("cannot lock the printer: ", 0), 0u) << lock.problem();
        EXPECT_NE(lock.problem().find(c.said), std::string::npos) << lock.problem();
    }
    // Passing nullptr deletes the variable, which restores the state of a process that had no TMP.
    SetEnvironmentVariableW(L"TMP", hadTmp != 0 ? savedTmp : nullptr);
    DeleteFileW(blocker.c_str());
    RemoveDirectoryW(own.c_str());
}
