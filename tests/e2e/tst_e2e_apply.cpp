// corvane-cli apply and package against corvane-printer-sim over loopback
// UDP: what each printer is sent (read from the simulator's wire log), and
// what the result says. Every manifest here is written by the test with its
// own hashes.

#include "KvE2eSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Compared with KvSimLogLine::cmd, which is parsed from a hexadecimal field of the wire log. A
// frame with one of these three commands counts as a write in writesReceived().
constexpr uint16_t kCmdUpdateData = 0x2E;
constexpr uint16_t kCmdUpdateControl = 0x2F;
constexpr uint16_t kCmdFontWrite = 0x2D;

// Fast failure paths: a few short attempts instead of 20 x 1100 ms.
const QStringList kQuickRetries = {"--retries", "3", "--reply-timeout", "200"};

// Gives the digest as 64 lower-case hex digits, the form used both for the manifests built here
// and for the text looked for in the command line's output.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An image the simulator takes as firmware that identifies as `carries`
// after its restart.
QByteArray imageCarrying(const QString& carries)
{
    // The newlines put the identification on a line of its own, with pattern bytes before and
    // after it.
    return kvTestPattern(3000, 7) + "\nCORVANE-SIM-ID: " + carries.toUtf8() + "\n" + kvTestPattern(2000, 8);
}

// A package of the models LP-420 and LP-420T at V2.2.0 in its own folder.
struct Package {
    // The folder is deleted with the Package, so the Package has to outlive every run that is
    // given its manifest. image and font keep the original bytes in memory, whatever a test does
    // to the files afterwards.
    QTemporaryDir dir;
    QByteArray image = imageCarrying("LP-420 V2.2.0");
    QByteArray font = kvTestPattern(700, 3);
    QString manifest;

    // fields are added to (or replace) the manifest's.
    explicit Package(const QJsonObject& fields = {}, bool withFont = false)
    {
        kvWriteFile(dir.path(), "lp420.bin", image);
        QJsonObject json{{"format", "corvane-package-1"},
                         {"name", "LP-420 firmware"},
                         {"version", "V2.2.0"},
                         {"models", QJsonArray{"LP-420", "LP-420T"}},
                         {"image", QJsonObject{{"file", "lp420.bin"}, {"sha256", sha256(image)}}},
                         {"requires", QJsonObject{{"version_at_least", "V2.0.0"}}}};
        if (withFont) {
            kvWriteFile(dir.path(), "GB2312.bin", font);
            // The 700 bytes of the font occupy 0x1000 to 0x12BB of the printer's memory.
            json.insert("fonts", QJsonArray{QJsonObject{{"file", "GB2312.bin"}, {"address", "0x1000"},
                                                        {"sha256", sha256(font)}}});
        }
        // Applied last so that a caller's value wins. Replacement is by top-level key: passing
        // "requires" replaces the whole object, including its version_at_least.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            json.insert(it.key(), it.value());
        manifest = kvWriteFile(dir.path(), "package.json", QJsonDocument(json).toJson());
    }
};

// The frames a printer received that write something: image or fonts.
int writesReceived(const KvE2eSim& sim, int mark = 0)
{
    int writes = 0;
    // Each comparison adds 0 or 1, so this is a number of frames, not of bytes or files.
    // Identification queries and other commands add nothing.
    for (const KvSimLogLine& frame : sim.framesReceived(mark))
        writes += frame.cmd == kCmdUpdateData || frame.cmd == kCmdUpdateControl || frame.cmd == kCmdFontWrite;
    return writes;
}

// With one printer the last line is its result; with several it is the summary, so callers must
// know which they asked for. Without output the object is empty, and its values read as "", 0 or
// false.
QJsonObject lastJson(const KvCliResult& result)
{
    const QList<QJsonObject> lines = kvJsonLines(result.out);
    return lines.isEmpty() ? QJsonObject() : lines.last();
}

// Global options have to stand before the word apply, so options is inserted there. --json is what
// makes the output readable by lastJson().
KvCliResult apply(const KvE2eSim& sim, const Package& package, const QStringList& options = {})
{
    return kvRunCli(QStringList{"--net", sim.address(), "--json"} + options + QStringList{"apply", package.manifest});
}

}  // namespace

// ---------------------------------------------------------------- decisions

TEST(CliApply, EachPrinterIsJudgedByItsIdentificationBeforeAnythingIsWritten)
{
    // One printer and the verdict expected for it. A key absent from the JSON reads as an empty
    // string, so "" in stage or reason also matches a result without that key.
    struct Case {
        const char* identification;
        QStringList options;
        const char* outcome;
        const char* stage;  // "" for none
        const char* reason;
        bool writes;
    };
    // Versions are compared number by number: V2.10.0 is newer than V2.2.0 because 10 is greater
    // than 2, although as text it would sort first. The last case pairs --force with --check to
    // show that forcing does not turn a check into a write.
    const Case cases[] = {
        {"LP-800 V1.9.2", {}, "refused", "model", "LP-800 V1.9.2 is not a model of this package (LP-420, LP-420T)",
         false},
        {"LP-420 V2.2.0", {}, "succeeded", "", "LP-420 V2.2.0 already runs V2.2.0", false},
        {"LP-420T V1.9.9", {}, "refused", "requires", "LP-420T V1.9.9 runs V1.9.9; this package needs at least V2.0.0",
         false},
        {"LP-420 V2.10.0", {}, "refused", "downgrade", "LP-420 V2.10.0 runs V2.10.0, newer than this package's V2.2.0",
         false},
        // A check judges the same way and sends nothing either.
        {"LP-420 V2.1.7", {"--check"}, "succeeded", "", "", false},
        {"LP-420 V2.2.0", {"--force", "--check"}, "succeeded", "", "", false},
    };
    Package package;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identification) + " " + c.options.join(' ').toStdString());
        KvE2eSim sim({"--id", c.identification});
        ASSERT_TRUE(sim.isRunning());
        const KvCliResult result = apply(sim, package, c.options);
        const QJsonObject last = lastJson(result);
        // A printer that already runs the version counts as a success and exits with 0; a refusal
        // exits with 1.
        EXPECT_EQ(result.exitCode, QString(c.outcome) == "succeeded" ? 0 : 1);
        EXPECT_EQ(last.value("outcome").toString(), c.outcome);
        EXPECT_EQ(last.value("stage").toString(), c.stage);
        EXPECT_EQ(last.value("reason").toString(), c.reason);
        EXPECT_EQ(last.value("identification_before").toString(), c.identification);
        EXPECT_FALSE(last.value("changed").toBool());
        EXPECT_EQ(last.value("package").toObject().value("version").toString(), "V2.2.0");
        // Once the simulator has exited its log can no longer grow, so the counts below cover the
        // whole run.
        ASSERT_TRUE(sim.stop());
        EXPECT_EQ(writesReceived(sim), 0);
        // The identification was asked: the printer was contacted.
        EXPECT_GT(sim.framesReceived().size(), 0);
    }
}

TEST(CliApply, ACheckSaysWhatAnApplyWouldDoToEachOfEightPrintersAndWritesNothing)
{
    // Paired by index with plans. LP-420 V2.0.0 is exactly the required minimum and is still
    // written; V1.0 falls below it, V3.0 would be a downgrade, and LP-800 is no model of the
    // package.
    const char* const identifications[] = {"LP-420 V2.1.7", "LP-420T V2.1.0", "LP-420 V2.2.0", "LP-800 V1.9.2",
                                           "LP-420 V1.0",   "LP-420 V3.0",    "LP-420T V2.2.0", "LP-420 V2.0.0"};
    const char* const plans[] = {"write", "write", "unchanged", "refused", "refused", "refused", "unchanged", "write"};
    std::vector<std::unique_ptr<KvE2eSim>> printers;
    QStringList args{"--json"};
    for (const char* identification : identifications) {
        // Held by pointer because a KvE2eSim owns a temporary directory and a child process and
        // cannot be copied or moved when the vector grows.
        printers.push_back(std::make_unique<KvE2eSim>(QStringList{"--id", identification}));
        ASSERT_TRUE(printers.back()->isRunning());
        args << "--net" << printers.back()->address();
    }
    Package package;
    const KvCliResult result = kvRunCli(args + QStringList{"--check", "apply", package.manifest});
    // Three printers are refused: the check says so in its exit status.
    EXPECT_EQ(result.exitCode, 1);
    // Keyed by address, which differs for each printer by its port, so the check does not depend
    // on the order in which results are printed.
    QMap<QString, QString> planOf;
    for (const QJsonObject& line : kvJsonLines(result.out))
        if (line.value("type") == "result")
            planOf.insert(line.value("target").toString(), line.value("plan").toString());
    for (size_t i = 0; i < printers.size(); ++i) {
        EXPECT_EQ(planOf.value(printers[i]->address()), plans[i]) << identifications[i];
        ASSERT_TRUE(printers[i]->stop());
        EXPECT_EQ(writesReceived(*printers[i]), 0) << identifications[i];
    }
    const QJsonObject summary = lastJson(result);
    EXPECT_EQ(summary.value("type").toString(), "summary");
    // The five are three planned writes and two unchanged printers; unchanged is counted within
    // succeeded, and with the three refused this makes eight.
    EXPECT_EQ(summary.value("succeeded").toInt(), 5);
    EXPECT_EQ(summary.value("refused").toInt(), 3);
    EXPECT_EQ(summary.value("unchanged").toInt(), 2);
    // Nothing is written in a check, so there is nothing to verify, even for printers already at
    // V2.2.0.
    EXPECT_EQ(summary.value("verified").toInt(), 0);
}

TEST(CliApply, APackageThatDoesNotCheckIsRefusedBeforeAnyPrinterIsContacted)
{
    Package package;
    KvE2eSim sim({"--id", "LP-420 V2.1.7"});
    ASSERT_TRUE(sim.isRunning());
    QFile image(package.dir.filePath("lp420.bin"));
    // ReadWrite keeps the existing content, where WriteOnly alone would truncate the file. One
    // byte is replaced in place, so the length stays the same and only the hash can give the
    // change away.
    ASSERT_TRUE(image.open(QIODevice::ReadWrite));
    ASSERT_TRUE(image.seek(100));
    ASSERT_EQ(image.write("X"), 1);
    image.close();
    const KvCliResult result = apply(sim, package);
    // A bad package exits with 2, unlike a refusal by a printer, which exits with 1.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("lp420.bin")) << result.err.toStdString();
    // package.image still holds the bytes from before the change, so this is the hash the manifest
    // promises, not that of the file now on disk.
    EXPECT_TRUE(result.err.contains(sha256(package.image).toLatin1())) << result.err.toStdString();
    ASSERT_TRUE(sim.stop());
    // Stricter than counting writes: not even an identification query may have been sent.
    EXPECT_EQ(sim.framesReceived().size(), 0);
}

TEST(CliApply, APrinterThatDoesNotAnswerFailsAtIdentify)
{
    Package package;
    KvE2eSim sim({"--silent"});
    ASSERT_TRUE(sim.isRunning());
    // Three attempts of 200 ms give up after about 0.6 s, where the default 20 x 1100 ms would
    // take 22 s.
    const KvCliResult result = apply(sim, package, kQuickRetries);
    const QJsonObject last = lastJson(result);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(last.value("outcome").toString(), "failed");
    EXPECT_EQ(last.value("stage").toString(), "identify");
    EXPECT_FALSE(last.value("changed").toBool());
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(writesReceived(sim), 0);
}

// ---------------------------------------------------------------- writes and their checks

TEST(CliApply, AWrittenImageIsVerifiedOnceThePrinterComesBackRunningIt)
{
    // An ordinary upgrade, then two printers that would not be written without their option:
    // V2.2.0 would be left unchanged and V2.10.0 refused as a downgrade. All three must end at
    // V2.2.0.
    const struct {
        const char* identification;
        QStringList options;
    } cases[] = {
        {"LP-420 V2.1.7", {}},
        {"LP-420 V2.2.0", {"--force"}},
        {"LP-420 V2.10.0", {"--allow-older"}},
    };
    Package package;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identification);
        // A new folder for each case, so the operation log holds the record of this run alone.
        QTemporaryDir logDir;
        const QString log = logDir.filePath("operations.log");
        // The printer keeps silent for a while after the finish, as a restart does.
        KvE2eSim sim({"--id", c.identification, "--restart-ms", "1500"});
        ASSERT_TRUE(sim.isRunning());
        const KvCliResult result = apply(sim, package, c.options + QStringList{"--log", log});
        const QJsonObject last = lastJson(result);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(last.value("outcome").toString(), "succeeded");
        EXPECT_TRUE(last.value("changed").toBool());
        EXPECT_TRUE(last.value("verified").toBool());
        EXPECT_EQ(last.value("identification_before").toString(), c.identification);
        EXPECT_EQ(last.value("identification_after").toString(), "LP-420 V2.2.0");
        // Only a lower bound, taken from --restart-ms: the time until the printer is asked again
        // and answers comes on top.
        EXPECT_GE(last.value("restart_wait_ms").toInt(), 1500);
        // Stopping makes the simulator write its unsaved dumps, so this has to come before dump().
        ASSERT_TRUE(sim.stop());
        EXPECT_TRUE(sim.dump("firmware-1.bin") == package.image);
        // The operation log keeps the same record.
        const QList<QJsonObject> records = kvJsonLines(kvReadFile(log));
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].value("operation").toString(), "apply");
        EXPECT_EQ(records[0].value("package").toObject().value("name").toString(), "LP-420 firmware");
        EXPECT_EQ(records[0].value("identification_after").toString(), "LP-420 V2.2.0");
        EXPECT_TRUE(records[0].value("verified").toBool());
    }
}

TEST(CliApply, APrinterThatDoesNotComeBackRunningTheImageFailsAtConfirm)
{
    // In both cases the image has been sent in full and the fault shows only afterwards: the first
    // printer comes back with its old version, the second not at all.
    const struct {
        QStringList simOptions;
        const char* reason;
    } cases[] = {
        {{"--refuse-image"}, "the printer restarted with V2.1.7: it did not take the image"},
        {{"--never-return"}, "no answer within 3 s after the restart"},
    };
    Package package;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.simOptions.join(' ').toStdString());
        KvE2eSim sim(QStringList{"--id", "LP-420 V2.1.7"} + c.simOptions);
        ASSERT_TRUE(sim.isRunning());
        // The 3 given here is the one quoted in the reason "no answer within 3 s after the
        // restart"; change both together.
        const KvCliResult result = apply(sim, package, kQuickRetries + QStringList{"--restart-timeout", "3"});
        const QJsonObject last = lastJson(result);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(last.value("outcome").toString(), "failed");
        EXPECT_EQ(last.value("stage").toString(), "confirm");
        EXPECT_EQ(last.value("reason").toString(), c.reason);
        // The printer was written to, so changed is true even though the outcome is failed. It
        // tells an operator that this printer needs attention, unlike a refusal.
        EXPECT_TRUE(last.value("changed").toBool());
        EXPECT_FALSE(last.value("verified").toBool());
        ASSERT_TRUE(sim.stop());
    }
}

TEST(CliApply, FontsAreReadBackWhenThePackageAsksAndADifferenceNamesItsAddress)
{
    // verify_fonts goes in as an additional top-level key of the manifest; the second argument
    // adds the font.
    Package verifying(QJsonObject{{"verify_fonts", true}}, true);
    {
        // Each memory write keeps its last byte inverted: the first packet
        // of 256 bytes from 0x1000 differs at 0x10FF.
        KvE2eSim sim({"--id", "LP-420 V2.1.7", "--corrupt-writes"});
        ASSERT_TRUE(sim.isRunning());
        const QJsonObject last = lastJson(apply(sim, verifying));
        EXPECT_EQ(last.value("outcome").toString(), "failed");
        EXPECT_EQ(last.value("stage").toString(), "verify");
        // The later packets are corrupted too, but the reason names the first difference only.
        EXPECT_EQ(last.value("reason").toString(), "GB2312.bin reads back different from its file at 0x000010FF");
        EXPECT_FALSE(last.value("verified").toBool());
        ASSERT_TRUE(sim.stop());
    }
    {
        KvE2eSim sim({"--id", "LP-420 V2.1.7"});
        ASSERT_TRUE(sim.isRunning());
        const KvCliResult result = apply(sim, verifying);
        const QJsonObject last = lastJson(result);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(last.value("verified").toBool());
        ASSERT_TRUE(sim.stop());
        // Offsets in memory.bin are printer addresses, so the font is found at the 0x1000 the
        // manifest gives it.
        EXPECT_TRUE(sim.dump("memory.bin").mid(0x1000, verifying.font.size()) == verifying.font);
    }
    {
        // Without the read-back the result says what it knows: written.
        Package trusting({}, true);
        KvE2eSim sim({"--id", "LP-420 V2.1.7", "--corrupt-writes"});
        ASSERT_TRUE(sim.isRunning());
        // Run without --json, unlike apply(), because the wording shown to a person is checked
        // here.
        const KvCliResult result =
            kvRunCli({"--net", sim.address(), "apply", trusting.manifest});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(result.messages.contains("Package Written: the fonts were written, not verified"))
            << result.err.toStdString();
        // --verify-fonts asks for the read-back the package does not.
        const QJsonObject verified = lastJson(apply(sim, trusting, {"--verify-fonts", "--force"}));
        EXPECT_EQ(verified.value("stage").toString(), "verify");
        ASSERT_TRUE(sim.stop());
    }
}

TEST(CliApply, ASecondApplyOverALineItJustVerifiedWritesNothing)
{
    std::vector<std::unique_ptr<KvE2eSim>> printers;
    QStringList targets;
    for (int i = 0; i < 3; ++i) {
        printers.push_back(std::make_unique<KvE2eSim>(QStringList{"--id", "LP-420 V2.1.7"}));
        ASSERT_TRUE(printers.back()->isRunning());
        targets << "--net" << printers.back()->address();
    }
    Package package;
    const KvCliResult first = kvRunCli(targets + QStringList{"--json", "apply", package.manifest});
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(lastJson(first).value("verified").toInt(), 3);
    std::vector<int> marks;
    // Taken between the two runs: lines from this index on belong to the second apply. Without the
    // mark the writes of the first run would be counted again below.
    for (const auto& printer : printers)
        marks.push_back(printer->logLineCount());

    const KvCliResult second = kvRunCli(targets + QStringList{"--json", "apply", package.manifest});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    const QJsonObject summary = lastJson(second);
    // verified counts what a run itself wrote and confirmed, so it drops from 3 to 0 although the
    // printers are the same and still run the image.
    EXPECT_EQ(summary.value("unchanged").toInt(), 3);
    EXPECT_EQ(summary.value("verified").toInt(), 0);
    for (size_t i = 0; i < printers.size(); ++i) {
        ASSERT_TRUE(printers[i]->stop());
        EXPECT_EQ(writesReceived(*printers[i], marks[i]), 0);
        EXPECT_GT(printers[i]->framesReceived(marks[i]).size(), 0);  // it was asked
    }
}

TEST(CliApply, CtrlCDuringTheRestartWaitEndsItAtOnceAsCancelled)
{
    Package package;
    // A printer that never returns keeps the command line in its restart wait, so the interrupt
    // cannot race with a normal finish.
    KvE2eSim sim({"--id", "LP-420 V2.1.7", "--never-return"});
    ASSERT_TRUE(sim.isRunning());
    KvCliProcess cli({"--net", sim.address(), "--json", "--restart-timeout", "600", "apply", package.manifest});
    // The interrupt must wait for this text. Sent sooner, it could land before or during the
    // write, and the stage would not be confirm.
    ASSERT_TRUE(cli.waitForOutput("Waiting for the printer to restart..."));
    cli.interrupt();
    // Far sooner than the ten minutes the wait would last.
    const KvCliResult result = cli.finish(60000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    const QJsonObject last = lastJson(result);
    EXPECT_EQ(last.value("outcome").toString(), "cancelled");
    EXPECT_EQ(last.value("stage").toString(), "confirm");
    // Cancelling does not undo the write: the image had already gone out when the wait began.
    EXPECT_TRUE(last.value("changed").toBool());
    ASSERT_TRUE(sim.stop());
}

// ---------------------------------------------------------------- package make and check

TEST(CliPackage, MakeWritesAManifestThatCheckShowsWithEveryFilesHash)
{
    QTemporaryDir dir;
    const QByteArray image = kvTestPattern(5000, 1);
    const QByteArray font = kvTestPattern(900, 2);
    kvWriteFile(dir.path(), "fw.bin", image);
    // The subfolder shows how make records a file that does not lie directly beside the manifest.
    ASSERT_TRUE(QDir(dir.path()).mkpath("fonts"));
    kvWriteFile(dir.path() + "/fonts", "ascii.bin", font);
    const QString manifest = dir.filePath("pkg.json");
    const KvCliResult made = kvRunCli({"package", "make", "--version", "V3.1", "--model", "LP-420", "--model",
                                       "LP-420T", "--image", dir.filePath("fw.bin"), "--font", "0x8000",
                                       dir.filePath("fonts/ascii.bin"), "-o", manifest});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(kvReadFile(manifest)).object();
    // The command line was given absolute paths, but the manifest holds them relative to its own
    // folder, with the subfolder kept as in fonts/ascii.bin.
    EXPECT_EQ(json.value("image").toObject().value("file").toString(), "fw.bin");
    EXPECT_EQ(json.value("image").toObject().value("sha256").toString(), sha256(image));
    EXPECT_EQ(json.value("fonts").toArray().at(0).toObject().value("file").toString(), "fonts/ascii.bin");

    const KvCliResult checked = kvRunCli({"package", "check", manifest});
    EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    EXPECT_TRUE(checked.out.contains("image: fw.bin sha256 " + sha256(image).toLatin1()));
    // The address is printed with eight digits, so the 0x8000 given to make comes back as
    // 0x00008000.
    EXPECT_TRUE(checked.out.contains("font 0x00008000: fonts/ascii.bin sha256 " + sha256(font).toLatin1()));
    EXPECT_TRUE(checked.out.contains("models: LP-420, LP-420T"));

    // A font changed after the manifest was made: the check fails as a bad package does.
    kvWriteFile(dir.path() + "/fonts", "ascii.bin", kvTestPattern(900, 9));
    // The new font is 900 bytes long like the old one, so its size gives nothing away and the hash
    // has to.
    const KvCliResult tampered = kvRunCli({"package", "check", manifest});
    EXPECT_EQ(tampered.exitCode, 2);
    EXPECT_TRUE(tampered.err.contains("fonts/ascii.bin")) << tampered.err.toStdString();
    // The listing must not be printed in part before the mismatch is found: a script reading
    // standard output gets nothing at all.
    EXPECT_TRUE(tampered.out.isEmpty());
}

TEST(CliPackage, UsageErrorsExitWithTwoAndSayWhy)
{
    // says is only a part of the expected message. Some cases lack several things at once: a
    // repeated --version, an incomplete --font or an unknown option is reported ahead of the
    // missing --model or -o. 0x100000000 is one past the largest 32-bit address. No simulator runs
    // here, so each error has to be found without a printer.
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"package"}, "package needs make or check"},
        {{"package", "sign", "x"}, "package make or package check, not package sign"},
        {{"package", "check"}, "package check takes one MANIFEST"},
        {{"package", "make", "--model", "M", "--image", "f", "-o", "m.json"}, "package make needs --version V"},
        {{"package", "make", "--version", "V1", "--image", "f", "-o", "m.json"}, "needs at least one --model M"},
        {{"package", "make", "--version", "V1", "--model", "M", "-o", "m.json"}, "needs --image FILE or --font"},
        {{"package", "make", "--version", "V1", "--model", "M", "--image", "f"}, "package make needs -o MANIFEST"},
        {{"package", "make", "--version", "V1", "--version", "V2"}, "--version given twice"},
        {{"package", "make", "--font", "0x100"}, "--font needs an ADDRESS and a FILE"},
        {{"package", "make", "--font", "0x100000000", "f"}, "--font: not an address"},
        {{"package", "make", "--sign"}, "unknown option --sign of package make"},
        {{"--net", "127.0.0.1", "package", "check", "m"}, "package comes first"},
        {{"--net", "127.0.0.1", "apply"}, "apply takes one MANIFEST"},
        {{"--net", "127.0.0.1", "--restart-timeout", "0", "apply", "m"}, "--restart-timeout: at least 1 second"},
        {{"--net", "127.0.0.1", "--check", "update", "f"}, "--check does not belong to the command update"},
        {{"--net", "127.0.0.1", "apply", "/nonexistent/pkg.json"}, "/nonexistent/pkg.json"},
    };
    for (const auto& c : cases) {
        const KvCliResult result = kvRunCli(c.args);
        // The arguments are printed with a failure because the loop sets no trace to tell the
        // cases apart.
        EXPECT_EQ(result.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(c.says)) << c.args.join(' ').toStdString() << ": " << result.err.toStdString();
    }
}
