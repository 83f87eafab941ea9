// The Windows package under wine: its programs run as a Windows user would
// run them (paths with drive letters, backslashes, spaces and a non-ASCII
// letter), against the native simulated printer and command line. The
// package folder comes from CORVANE_WIN_STAGE and the wine prefix from
// WINEPREFIX, both set by scripts/test-win.sh.

#include "KvE2eSupport.h"
#include "KvHexDump.h"
#include "KvNetDiscovery.h"
#include "KvSimProcessBanner.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QStringList kQuickRetries = {"--retries", "3", "--reply-timeout", "100"};
// Wine starts slowly on a busy machine; the operations themselves are short.
constexpr int kWineTimeoutMs = 240000;

// The same file as a Windows program names it: through wine's drive Z:.
QString windowsPath(const QString& unixPath)
{
    return "Z:" + QString(unixPath).replace('/', '\\');
}

QString stagePath(const QString& name)
{
    return QDir(qEnvironmentVariable("CORVANE_WIN_STAGE")).filePath(name);
}

// How a run ended and what it said, for a failure's message: a wine process
// ended by a signal shows as "crashed".
std::string ending(const KvCliResult& result)
{
    const QByteArray how = !result.finished ? "did not finish"
                         : result.crashed   ? "crashed (ended by a signal)"
                                            : "exit code " + QByteArray::number(result.exitCode);
    return (how + "; standard error:\n" + result.err).toStdString();
}

KvCliResult runWindowsCli(const QStringList& args)
{
    return kvRunProgram("wine", QStringList{windowsPath(stagePath("corvane-cli.exe"))} + args, kWineTimeoutMs);
}

class WinePackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("CORVANE_WIN_STAGE") || !QFile::exists(stagePath("corvane-cli.exe")))
            GTEST_SKIP() << "no Windows package staged: run scripts/build-windows.sh first, then scripts/test-win.sh";
        kvEnsureApplication();
        // As an operator's files would lie: C:\Users\Zoë\Firmware Files\...
        files = QDir(work.path()).filePath(QString::fromUtf8("Users/Zo\xc3\xab/Firmware Files"));
        ASSERT_TRUE(QDir().mkpath(files));
    }

    QString inFiles(const QString& name, const QByteArray& bytes)
    {
        const QString path = kvWriteFile(files, name, bytes);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        return path;
    }

    QTemporaryDir work;
    QString files;
};

QStringList netArgs(const KvE2eSim& sim, const QStringList& more)
{
    return QStringList{"--net", sim.address()} + more;
}

}  // namespace

TEST_F(WinePackage, CliTestReadUpdateAndFontsMatchThePrinterByteForByte)
{
    const QByteArray memory = kvTestPattern(256 * 1024, 7);
    const QString memoryFile = inFiles("memory.bin", memory);
    KvE2eSim sim({"--memory", memoryFile});
    ASSERT_TRUE(sim.isRunning());

    const KvCliResult test = runWindowsCli(netArgs(sim, {"test"}));
    ASSERT_TRUE(test.finished);
    EXPECT_EQ(test.exitCode, 0) << ending(test);
    EXPECT_EQ(test.messages.value(test.messages.size() - 1), "Find Printer CorvaneSim");

    const KvCliResult dump = runWindowsCli(netArgs(sim, {"read", "0x123", "0x40"}));
    EXPECT_EQ(dump.exitCode, 0) << ending(dump);
    EXPECT_EQ(QString::fromLatin1(dump.out).remove('\r'), formatHexDump(0x123, memory.mid(0x123, 0x40), 0x40));

    const QString readFile = QDir(files).filePath("read back.bin");
    const KvCliResult read = runWindowsCli(netArgs(sim, {"--window", "8", "read", "0x100", "70000", "-o", windowsPath(readFile)}));
    EXPECT_EQ(read.exitCode, 0) << ending(read);
    EXPECT_TRUE(kvReadFile(readFile) == memory.mid(0x100, 70000));

    const QByteArray firmware = kvTestPattern(100000, 99);
    const QString firmwareFile = inFiles("firmware 1.bin", firmware);
    const KvCliResult update = runWindowsCli(netArgs(sim, {"--window", "16", "update", windowsPath(firmwareFile)}));
    EXPECT_EQ(update.exitCode, 0) << ending(update);
    EXPECT_TRUE(update.messages.value(update.messages.size() - 1).startsWith("Update Success Used Time "))
        << update.err.constData();

    const QByteArray first = kvTestPattern(300, 5);
    const QByteArray second = kvTestPattern(700, 3);
    const QString firstFile = inFiles("(1000)first font.bin", first);
    const QString secondFile = inFiles("(2000)second.bin", second);
    const KvCliResult fonts = runWindowsCli(netArgs(sim, {"fonts", windowsPath(firstFile), windowsPath(secondFile)}));
    EXPECT_EQ(fonts.exitCode, 0) << ending(fonts);
    EXPECT_EQ(fonts.messages.count("Download Success"), 2) << fonts.err.constData();

    ASSERT_TRUE(sim.stop());
    EXPECT_TRUE(sim.dump("firmware-1.bin") == firmware);
    const QByteArray image = sim.dump("memory.bin");
    EXPECT_TRUE(image.mid(0x1000, 300) == first);
    EXPECT_TRUE(image.mid(0x2000, 700) == second);
}

TEST_F(WinePackage, CliSaysWhenThePrinterIsSilentOrTheFileIsMissing)
{
    KvE2eSim sim({"--silent"});
    ASSERT_TRUE(sim.isRunning());
    const KvCliResult silent = runWindowsCli(netArgs(sim, kQuickRetries + QStringList{"test"}));
    EXPECT_EQ(silent.exitCode, 1) << ending(silent);
    EXPECT_EQ(silent.messages.mid(silent.messages.size() - 2),
              (QStringList{"Communication Failed", "Communication Test Failed: no valid reply after 3 attempts"}))
        << silent.err.constData();

    const int mark = sim.logLineCount();
    const QString missing = QDir(files).filePath("missing.bin");
    const KvCliResult noFile = runWindowsCli(netArgs(sim, {"--json", "update", windowsPath(missing)}));
    EXPECT_EQ(noFile.exitCode, 1) << ending(noFile);
    const QJsonObject result = QJsonDocument::fromJson(noFile.out.trimmed().split('\n').last()).object();
    EXPECT_EQ(result.value("type").toString(), "result") << noFile.out.constData();
    EXPECT_EQ(result.value("outcome").toString(), "failed");
    EXPECT_EQ(result.value("stage").toString(), "file");
    EXPECT_TRUE(sim.framesReceived(mark).isEmpty()) << "a packet sent for a file that is not there";
}

TEST_F(WinePackage, CliCtrlCCancelsAnUpdateBeforeItsFinish)
{
    const QString firmware = inFiles("fw.bin", kvTestPattern(256 * 400, 9));
    // Slow replies keep the transfer going long enough to interrupt it.
    KvE2eSim sim({"--delay", "20"});
    ASSERT_TRUE(sim.isRunning());
    KvCliProcess cli("wine", {windowsPath(stagePath("corvane-cli.exe")), "--net", sim.address(), "update",
                              windowsPath(firmware)});
    ASSERT_TRUE(cli.waitForMessage([](const QString& m) { return m.endsWith('%') && m != "0.00%"; },
                                   kWineTimeoutMs));
    cli.interrupt();
    const KvCliResult result = cli.finish(kWineTimeoutMs);
    ASSERT_TRUE(sim.stop());
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1) << ending(result);
    EXPECT_FALSE(result.messages.contains("Download Success"));
    for (const KvSimLogLine& frame : sim.framesReceived())
        EXPECT_NE(frame.para, 0xFFFFFFFFu) << "finish request sent after Ctrl-C";
}

// COM7 of the wine prefix is the simulator's pseudo-terminal: the Win32
// serial backend opens it, sets its rate and switches it for the update.
TEST_F(WinePackage, CliOverACommPortTestsAndUpdatesWithTheRateSwitch)
{
    const QString com = QDir(qEnvironmentVariable("WINEPREFIX")).filePath("dosdevices/com7");
    QFile::remove(com);
    QTemporaryDir simDir;
    KvSimChild sim({"--pty", com, "--baud", "9600", "--pace", "--checksum", "--log", simDir.filePath("wire.log"),
                    "--dump-dir", simDir.filePath("dump")});
    ASSERT_TRUE(sim.isListening());
    const QStringList line{"--com", "COM7", "--start-baud", "9600", "--update-baud", "115200"};

    const KvCliResult test = runWindowsCli(line + QStringList{"test"});
    EXPECT_EQ(test.exitCode, 0) << ending(test);
    EXPECT_TRUE(test.messages.contains("Find Printer CorvaneSim")) << test.err.constData();

    const QByteArray firmware = kvTestPattern(20000, 4);
    const KvCliResult update = runWindowsCli(line + QStringList{"update", windowsPath(inFiles("firmware.bin", firmware))});
    EXPECT_EQ(update.exitCode, 0) << ending(update);
    ASSERT_TRUE(sim.stop());
    QFile::remove(com);
    EXPECT_TRUE(kvReadFile(simDir.filePath("dump/firmware-1.bin")) == firmware);
    // Asked at 9600 baud, then both sides at 115200; the printer restarts
    // after an update, so nothing switches back.
    const QString log = QString::fromLatin1(kvReadFile(simDir.filePath("wire.log")));
    const int request = log.indexOf("recv 0x002B 0x0001C200");
    ASSERT_GE(request, 0) << "no request to switch to 115200";
    EXPECT_GT(log.indexOf("line-rate 115200", request), request);
    EXPECT_TRUE(update.err.contains("Set Local Baudrate To 115200 Success")) << update.err.constData();
    EXPECT_EQ(log.indexOf("recv 0x002B", request + 1), -1);
    EXPECT_FALSE(log.contains("line-garbage")) << "bytes sent at a rate the printer was not on";
}

// corvane-printer-sim.exe: the protocol on its UDP port and the search reply
// on port 3289, both asked by Linux programs.
TEST_F(WinePackage, SimulatorAnswersTheProtocolAndTheSearch)
{
    QProcess sim;
    sim.start("wine", {windowsPath(stagePath("corvane-printer-sim.exe")), "--udp", "127.0.0.1:0", "--discovery",
                       "--name", "WineSim", "--id", "Wine Printer"});
    const QString banner = kvWaitForSimBanner(sim, kWineTimeoutMs);
    const uint16_t port = kvSimBannerPort(banner.toStdString());
    ASSERT_NE(port, 0) << banner.toStdString() << sim.readAllStandardOutput().constData()
                       << sim.readAllStandardError().constData();

    const KvCliResult test = kvRunCli({"--net", QString("127.0.0.1:%1").arg(port), "test"});
    EXPECT_EQ(test.exitCode, 0) << ending(test);
    EXPECT_EQ(test.messages.value(test.messages.size() - 1), "Find Printer Wine Printer");

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, kDiscoveryQuery, kDiscoveryQuerySize, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              kDiscoveryQuerySize);
    pollfd wait{fd, POLLIN, 0};
    uint8_t reply[512] = {};
    const ssize_t n = ::poll(&wait, 1, 30000) == 1 ? ::recv(fd, reply, sizeof reply, 0) : -1;
    ::close(fd);
    ASSERT_EQ(n, 184);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(reply + 56), 7), "WineSim");
    EXPECT_EQ(reply[5], 0x71);

    sim.kill();
    sim.waitForFinished(30000);
}

TEST_F(WinePackage, SimulatorSaysItHasNoSerialLineOnWindows)
{
    const KvCliResult result =
        kvRunProgram("wine", {windowsPath(stagePath("corvane-printer-sim.exe")), "--pty", "COM3"}, kWineTimeoutMs);
    EXPECT_EQ(result.exitCode, 1) << ending(result);
    EXPECT_TRUE(result.err.contains("needs a pseudo-terminal, which Windows does not have")) << result.err.constData();
}

// The window's own test program, beside the package's DLLs, on Qt's
// offscreen platform; on the windows platform too when an X display is there.
TEST_F(WinePackage, WindowTestsPassOffscreenAndOnTheWindowsPlatform)
{
    const QString program = stagePath("tst_wine_window.exe");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WINEQT_FORCE_STDERR_LOGGING", "1");
    const auto runWindowTests = [&](const QString& platform) {
        QProcess tests;
        QProcessEnvironment env = environment;
        env.insert("WINEQT_QPA_PLATFORM", platform);
        tests.setProcessEnvironment(env);
        tests.setProcessChannelMode(QProcess::MergedChannels);
        tests.start("wine", {windowsPath(program)});
        const bool finished = tests.waitForFinished(kWineTimeoutMs);
        const QByteArray output = tests.readAll();
        EXPECT_TRUE(finished) << output.constData();
        EXPECT_EQ(tests.exitCode(), 0) << output.constData();
        return output;
    };
    const QByteArray offscreen = runWindowTests("offscreen");
    EXPECT_TRUE(offscreen.contains("[  PASSED  ] 2 tests")) << offscreen.constData();

    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display: the windows platform is not tried";
    const QString artifacts = qEnvironmentVariable("CORVANE_ARTIFACT_DIR", work.path());
    environment.insert("CORVANE_ARTIFACT_DIR", windowsPath(artifacts));
    const QByteArray desktop = runWindowTests("windows");
    EXPECT_TRUE(desktop.contains("[  PASSED  ] 3 tests")) << desktop.constData();
    EXPECT_TRUE(QFile::exists(QDir(artifacts).filePath("corvane-windows.png")));
}

// corvane.exe itself on the windows platform: it starts, takes a close
// request as a window does, and writes its settings file beside itself.
TEST_F(WinePackage, CorvaneExeStartsAndWritesItsSettingsBesideItselfOnClose)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display: corvane.exe is not started";
    const QString settings = stagePath("corvane.ini");
    QFile::remove(settings);
    QProcess window;
    window.start("wine", {windowsPath(stagePath("corvane.exe"))});
    ASSERT_TRUE(window.waitForStarted(30000));
    // Ask it to close, as the title bar's X does, until it has a window to
    // take the request and has ended.
    for (QDeadlineTimer deadline(kWineTimeoutMs); window.state() != QProcess::NotRunning && !deadline.hasExpired();) {
        kvRunProgram("wine", {"taskkill", "/im", "corvane.exe"}, 60000);
        window.waitForFinished(2000);
    }
    EXPECT_EQ(window.state(), QProcess::NotRunning);
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(settings)) << "closing wrote no " << settings.toStdString();
    QFile::remove(settings);
}

namespace {

// The X window wine made for the program's top-level window titled `title`,
// as xwininfo names it ("0x..."); empty while there is none.
QString xWindowOf(const QString& title, const QString& program)
{
    const KvCliResult tree = kvRunProgram("xwininfo", {"-root", "-tree"}, 60000);
    const QString needle = QStringLiteral("\"%1\": (\"%2\"").arg(title, program);
    for (const QByteArray& line : tree.out.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.contains(needle))
            return text.section(' ', 0, 0);
    }
    return QString();
}

// The 16-pixel icon as it may stand in a title bar: Qt's own scaling of the
// window icon, or the 16-pixel picture of the programs' icon file.
QList<QImage> smallIcons()
{
    QList<QImage> icons;
    const QImage large(QStringLiteral(CORVANE_ICON_DIR "/corvane-256.png"));
    if (!large.isNull())
        icons << large.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32);
    QImageReader file(QStringLiteral(CORVANE_ICON_DIR "/corvane.ico"));
    for (int i = 0; i < file.imageCount(); ++i) {
        file.jumpToImage(i);
        const QImage picture = file.read();
        if (picture.size() == QSize(16, 16))
            icons << picture.convertToFormat(QImage::Format_ARGB32);
    }
    return icons;
}

// Whether `icon` stands in the top left of `shot` (where a title bar has
// its icon): every opaque pixel of it within a small difference, at some
// place in the first 48 x 40 pixels. Translucent edges blend with the bar.
bool showsIcon(const QImage& shot, const QImage& icon)
{
    const QImage screen = shot.convertToFormat(QImage::Format_RGB32);
    for (int top = 0; top + icon.height() <= std::min(40, screen.height()); ++top) {
        for (int left = 0; left + icon.width() <= std::min(48, screen.width()); ++left) {
            int opaque = 0, alike = 0;
            for (int y = 0; y < icon.height(); ++y) {
                for (int x = 0; x < icon.width(); ++x) {
                    const QRgb want = icon.pixel(x, y);
                    if (qAlpha(want) != 255)
                        continue;
                    const QRgb got = screen.pixel(left + x, top + y);
                    ++opaque;
                    alike += std::abs(qRed(want) - qRed(got)) <= 24 && std::abs(qGreen(want) - qGreen(got)) <= 24
                        && std::abs(qBlue(want) - qBlue(got)) <= 24;
                }
            }
            if (opaque > 64 && alike * 10 >= opaque * 9)
                return true;
        }
    }
    return false;
}

}  // namespace

// The window as an operator sees it: wine draws the frame itself inside a
// desktop of its own (explorer /desktop), as Windows would; with no window
// manager on the test display the X windows have no frame at all. The
// screenshot's title bar carries Corvane's icon.
TEST_F(WinePackage, TheWindowsTitleBarShowsTheIcon)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display: corvane.exe is not started";
    for (const char* tool : {"xwininfo", "import"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is missing (x11-utils, imagemagick): no screenshot is taken";
    const QList<QImage> icons = smallIcons();
    ASSERT_FALSE(icons.isEmpty()) << "the icon files are not readable from " CORVANE_ICON_DIR;

    QProcess desktop;
    desktop.start("wine", {"explorer", "/desktop=CorvaneIcon,1024x768", windowsPath(stagePath("corvane.exe"))});
    ASSERT_TRUE(desktop.waitForStarted(30000));
    QString window;
    for (QDeadlineTimer deadline(kWineTimeoutMs); window.isEmpty() && !deadline.hasExpired();) {
        window = xWindowOf("Corvane", "corvane.exe");
        if (window.isEmpty())
            desktop.waitForFinished(500);
    }
    ASSERT_FALSE(window.isEmpty()) << "corvane.exe showed no window";

    // Taken until two shots alike show the drawn frame: the first paint may
    // still be on its way.
    const QString artifacts = qEnvironmentVariable("CORVANE_ARTIFACT_DIR", work.path());
    const QString shotPath = QDir(artifacts).filePath("corvane-windows-title-bar.png");
    QImage shot, previous;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
        previous = shot;
        kvRunProgram("import", {"-window", window, shotPath}, 60000);
        shot = QImage(shotPath);
        if (!shot.isNull() && shot == previous)
            break;
        desktop.waitForFinished(500);
    }
    ASSERT_FALSE(shot.isNull()) << "no screenshot of " << window.toStdString();
    const bool shown = std::any_of(icons.begin(), icons.end(), [&](const QImage& icon) { return showsIcon(shot, icon); });
    EXPECT_TRUE(shown) << "the title bar shows no Corvane icon: see " << shotPath.toStdString();

    // Ended by force: a close request from the default desktop would not
    // reach a window in this one.
    for (QDeadlineTimer deadline(kWineTimeoutMs); !deadline.hasExpired() && !xWindowOf("Corvane", "corvane.exe").isEmpty();) {
        kvRunProgram("wine", {"taskkill", "/f", "/im", "corvane.exe"}, 60000);
        desktop.waitForFinished(500);
    }
    EXPECT_TRUE(xWindowOf("Corvane", "corvane.exe").isEmpty()) << "corvane.exe did not end";
    // The desktop of its own stays after its last window: it goes with the test.
    desktop.kill();
    desktop.waitForFinished(30000);
}

// The three programs carry the icon: a group icon resource in each.
TEST_F(WinePackage, EveryProgramCarriesTheIcon)
{
    for (const char* program : {"corvane.exe", "corvane-cli.exe", "corvane-printer-sim.exe"}) {
        const KvCliResult icons = kvRunProgram("wrestool", {"--list", "--type=14", stagePath(program)}, 60000);
        EXPECT_EQ(icons.exitCode, 0) << program << ": " << icons.err.constData();
        EXPECT_TRUE(icons.out.contains("--type=14")) << program << " has no icon: " << icons.out.constData();
    }
}

// A printer's identification and a folder with Chinese characters, through
// the package's programs: the command line's text and the simulator's wide
// arguments (its log in such a folder).
TEST_F(WinePackage, ChineseIdentificationsAndFoldersReadRight)
{
    const QString folder = QDir(files).filePath(QString::fromUtf8("固件 新版"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString identification = QString::fromUtf8("标签打印机 X1");
    KvE2eSim sim({"--id", identification});
    ASSERT_TRUE(sim.isRunning());
    const KvCliResult test = runWindowsCli(netArgs(sim, {"test"}));
    EXPECT_EQ(test.exitCode, 0) << ending(test);
    EXPECT_TRUE(test.err.contains(("Find Printer " + identification).toUtf8())) << test.err.constData();
    const QByteArray firmware = kvTestPattern(5000, 17);
    const QString firmwareFile = kvWriteFile(folder, QString::fromUtf8("固件.bin"), firmware);
    const KvCliResult update = runWindowsCli(netArgs(sim, {"update", windowsPath(firmwareFile)}));
    EXPECT_EQ(update.exitCode, 0) << ending(update);
    ASSERT_TRUE(sim.stop());
    EXPECT_TRUE(sim.dump("firmware-1.bin") == firmware);

    const QString log = QDir(folder).filePath(QString::fromUtf8("日志.txt"));
    QProcess windowsSim;
    windowsSim.start("wine", {windowsPath(stagePath("corvane-printer-sim.exe")), "--udp", "127.0.0.1:0", "--log",
                              windowsPath(log)});
    ASSERT_TRUE(windowsSim.waitForStarted(30000));
    // It opens its log before it says where it listens.
    QByteArray said;
    for (QDeadlineTimer deadline(kWineTimeoutMs); !said.contains("listening") && !deadline.hasExpired();) {
        if (windowsSim.waitForReadyRead(1000))
            said += windowsSim.readAllStandardOutput();
        if (windowsSim.state() == QProcess::NotRunning)
            break;
    }
    EXPECT_TRUE(said.contains("listening")) << said.constData() << windowsSim.readAllStandardError().constData();
    windowsSim.kill();
    windowsSim.waitForFinished(30000);
    EXPECT_TRUE(QFile::exists(log)) << "the simulator did not open its log " << log.toStdString();
}

// ---------------------------------------------------------------- installer

namespace {

// wine with a prefix of the installer's own, fresh: no other test's files.
class WineInstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        msi = qEnvironmentVariable("CORVANE_WIN_MSI");
        newer = qEnvironmentVariable("CORVANE_WIN_MSI_NEWER");
        if (msi.isEmpty() || !QFile::exists(msi) || !QFile::exists(newer))
            GTEST_SKIP() << "no installer built: run scripts/test-win.sh";
        kvEnsureApplication();
        prefix = work.filePath("prefix");
        ASSERT_EQ(inPrefix({"wineboot", "--init"}).exitCode, 0);
    }
    void TearDown() override
    {
        if (!prefix.isEmpty())
            inPrefix({"wineserver", "-k"});
    }

    KvCliResult inPrefix(const QStringList& command)
    {
        return kvRunProgram("env", QStringList{"WINEPREFIX=" + prefix} + command, kWineTimeoutMs);
    }
    KvCliResult wine(const QStringList& args) { return inPrefix(QStringList{"wine"} + args); }
    QString programFiles() const { return prefix + "/drive_c/Program Files/Corvane"; }

    // What the prefix lists under installed programs for Corvane.
    QStringList installedVersions()
    {
        const KvCliResult query =
            wine({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"});
        QStringList versions;
        bool corvane = false;
        for (const QByteArray& line : query.out.split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.startsWith("HKEY_"))
                corvane = false;
            if (text.startsWith("DisplayName") && text.endsWith(" Corvane"))
                corvane = true;
            if (corvane && text.startsWith("DisplayVersion"))
                versions << text.section(' ', -1);
        }
        return versions;
    }

    QTemporaryDir work;
    QString msi, newer, prefix;
};

}  // namespace

TEST_F(WineInstaller, InstallsSilentlyUpgradesAndRemovesLeavingNoProgramFiles)
{
    const KvCliResult install = wine({"msiexec", "/i", windowsPath(msi), "/qn"});
    ASSERT_EQ(install.exitCode, 0) << ending(install);
    ASSERT_TRUE(QFile::exists(programFiles() + "/corvane-cli.exe"));
    EXPECT_TRUE(QFile::exists(programFiles() + "/platforms/qwindows.dll"));
    const QStringList shortcuts =
        QString::fromUtf8(kvRunProgram("find", {prefix + "/drive_c", "-name", "*.lnk", "-path", "*Corvane*"}).out)
            .split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(shortcuts.size(), 2) << shortcuts.join('\n').toStdString();
    EXPECT_TRUE(shortcuts.join('\n').contains("Start Menu/Programs/Corvane/Corvane.lnk"))
        << shortcuts.join('\n').toStdString();
    const QStringList first = installedVersions();
    ASSERT_EQ(first.size(), 1);

    // The installed command line against the printer, a file in a Chinese folder.
    const QString identification = QString::fromUtf8("标签打印机 X1");
    KvE2eSim sim({"--id", identification});
    ASSERT_TRUE(sim.isRunning());
    const QString cli = "C:\\Program Files\\Corvane\\corvane-cli.exe";
    const KvCliResult test = wine({cli, "--net", sim.address(), "test"});
    EXPECT_EQ(test.exitCode, 0) << ending(test);
    EXPECT_TRUE(test.err.contains(("Find Printer " + identification).toUtf8())) << test.err.constData();
    const QString folder = work.filePath(QString::fromUtf8("固件"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray firmware = kvTestPattern(20000, 41);
    const QString firmwareFile = kvWriteFile(folder, QString::fromUtf8("新版.bin"), firmware);
    const KvCliResult update = wine({cli, "--net", sim.address(), "update", windowsPath(firmwareFile)});
    EXPECT_EQ(update.exitCode, 0) << ending(update);
    ASSERT_TRUE(sim.stop());
    EXPECT_TRUE(sim.dump("firmware-1.bin") == firmware);

    const KvCliResult upgrade = wine({"msiexec", "/i", windowsPath(newer), "/qn"});
    ASSERT_EQ(upgrade.exitCode, 0) << ending(upgrade);
    const QStringList upgraded = installedVersions();
    ASSERT_EQ(upgraded.size(), 1) << upgraded.join(", ").toStdString() << ": the old version was not replaced";
    EXPECT_NE(upgraded.first(), first.first());
    EXPECT_TRUE(QFile::exists(programFiles() + "/corvane-cli.exe"));

    const KvCliResult removal = wine({"msiexec", "/x", windowsPath(newer), "/qn"});
    ASSERT_EQ(removal.exitCode, 0) << ending(removal);
    EXPECT_FALSE(QFileInfo::exists(programFiles())) << "program files left behind";
    EXPECT_TRUE(installedVersions().isEmpty());
}
