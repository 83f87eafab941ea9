// Firmware packages: the manifest is read strictly and its files checked
// before anything else, versions compare as dotted numbers, a printer's
// identification says its model and version, and what applying the package
// to it would do follows from them.

#include "KvPackage.h"
#include "KvTestQt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives the digest as 64 lower-case hexadecimal digits, the form the tests expect a parsed package
// to hold whatever case its manifest used.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Returns nothing because the ASSERT macros need a void function. A failed ASSERT leaves only this
// helper, and the calling test goes on. Truncate lets a test replace a file that PackageFolder has
// already written, and the file is closed, with its bytes flushed, when `file` goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// These bytes are tied to the manifest: manifest() puts their digests in, and PackageFolder writes
// the same bytes to disk. A test that writes anything else under those names makes the digests
// disagree.
const QByteArray kImage = "the image's bytes";
const QByteArray kFont = "the font's bytes";

// A whole manifest; `fields` (members as JSON text) replace or add its own.
QByteArray manifest(const QString& fields = QString())
{
    // The image digest goes in upper case and the font digest in lower case, so one manifest
    // covers both spellings. Giving both values to a single arg() call fills %1 and %2 in one
    // pass.
    QJsonObject whole = QJsonDocument::fromJson(QStringLiteral(
                                                    R"({"format": "corvane-package-1", "name": "LP-420 firmware",
"version": "V2.2.0", "models": ["LP-420", "LP-420T"],
"image": {"file": "lp420.bin", "sha256": "%1"},
"fonts": [{"file": "fonts/GB2312.bin", "address": "0x1A0000", "sha256": "%2"}],
"requires": {"version_at_least": "V2.0.0"}, "verify_fonts": true, "notes": "restart takes 20 s"})")
                                                    .arg(sha256Of(kImage).toUpper(), sha256Of(kFont))
                                                    .toUtf8())
                            .object();
    // `fields` comes without its outer braces, which are added here. Text that is not valid JSON
    // parses to an empty object, which would quietly leave the manifest unchanged, so the next
    // check fails the test when a non-empty `fields` brings no member.
    const QJsonObject changes = QJsonDocument::fromJson("{" + fields.toUtf8() + "}").object();
    EXPECT_TRUE(fields.isEmpty() || !changes.isEmpty()) << fields.toStdString();
    // Only top-level members are replaced, each one whole. Passing "requires" with version_below,
    // for example, also drops the version_at_least that stood inside it. Nothing can be removed
    // this way, so cases that lack a member spell out their whole JSON.
    for (auto change = changes.begin(); change != changes.end(); ++change)
        whole.insert(change.key(), change.value());
    return QJsonDocument(whole).toJson();
}

// A package folder with its files and manifest.
class PackageFolder {
public:
    // Leaves a package that kvReadPackage accepts, so that a test can spoil one thing in it. The
    // fonts folder has to be made first, because opening a file for writing does not create its
    // parent folder.
    PackageFolder()
    {
        QDir(dir.path()).mkpath(QStringLiteral("fonts"));
        writeFile(dir.filePath(QStringLiteral("lp420.bin")), kImage);
        writeFile(dir.filePath(QStringLiteral("fonts/GB2312.bin")), kFont);
        writeFile(manifestPath(), manifest());
    }
    QString manifestPath() const { return dir.filePath(QStringLiteral("package.json")); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

private:
    // Owns the folder on disk and deletes it with the object. Paths handed out by filePath() lead
    // nowhere once the PackageFolder is gone.
    QTemporaryDir dir;
};

// Parses without reading any file: "/pkg" only serves as the folder that file names are joined to
// and need not exist. "p.json" is the source name that errors begin with. EXPECT is used because a
// function that returns a value cannot use ASSERT.
KvPackage lp420(const QString& fields = QString())
{
    KvPackage package;
    QString error;
    EXPECT_TRUE(kvParsePackage(manifest(fields), QStringLiteral("/pkg"), QStringLiteral("p.json"), &package, &error))
        << error.toStdString();
    return package;
}

}  // namespace

// Paths come from joining the folder and the manifest's name: "/pkg" and "lp420.bin" give
// "/pkg/lp420.bin". The address text "0x1A0000" is read as hexadecimal, which is 1703936. The
// ASSERT on the size keeps fonts[0] from being read in an empty list.
TEST(Package, AWholeManifestGivesEveryField)
{
    const KvPackage package = lp420();
    EXPECT_EQ(package.name, "LP-420 firmware");
    EXPECT_EQ(package.version, "V2.2.0");
    EXPECT_EQ(package.models, QStringList({"LP-420", "LP-420T"}));
    ASSERT_TRUE(package.hasImage);
    EXPECT_EQ(package.image.file, "lp420.bin");
    EXPECT_EQ(package.image.path, "/pkg/lp420.bin");
    EXPECT_EQ(package.image.sha256, sha256Of(kImage)) << "kept in lower case";
    ASSERT_EQ(package.fonts.size(), 1);
    EXPECT_EQ(package.fonts[0].address, 0x1A0000u);
    EXPECT_EQ(package.fonts[0].path, "/pkg/fonts/GB2312.bin");
    EXPECT_EQ(package.versionAtLeast, "V2.0.0");
    EXPECT_TRUE(package.verifyFonts);
    EXPECT_EQ(package.notes, "restart takes 20 s");
}

// Each case has to name its source and its reason. The one with empty "models" and empty "fonts"
// names no file either, yet the error expected is the one about the models.
TEST(Package, AManifestThatIsNotExactlyOursIsRefusedWithWhy)
{
    const QString sha = sha256Of(kImage);
    const struct {
        QByteArray json;
        const char* why;
    } cases[] = {
        {"{\"format\": ", "not JSON"},
        {"[]", "a JSON object was expected"},
        {R"({"name": "x"})", "format missing is not one this program knows (corvane-package-1)"},
        {R"({"format": "corvane-package-2"})", "format \"corvane-package-2\" is not one"},
        {manifest(R"("signature": "abc")"), "unknown key \"signature\""},
        {QStringLiteral(R"({"format": "corvane-package-1", "name": "n", "version": "1.0", "models": ["M"],
            "image": {"file": "a.bin", "sha256": "%1", "size": 3}})").arg(sha).toUtf8(),
         "unknown key \"size\" in \"image\""},
        {R"({"format": "corvane-package-1", "name": "n", "version": "1.0", "models": ["M"]})", "names no file"},
        {R"({"format": "corvane-package-1", "name": "n", "version": "1.0", "models": [], "fonts": []})",
         "\"models\" must be a list of one or more"},
        {R"({"format": "corvane-package-1", "version": "1.0", "models": ["M"]})", "\"name\" must be a text"},
    };
    for (const auto& c : cases) {
        KvPackage package;
        QString error;
        EXPECT_FALSE(kvParsePackage(c.json, "/pkg", "p.json", &package, &error)) << c.json.toStdString();
        EXPECT_TRUE(error.startsWith("p.json: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(c.why)) << error.toStdString() << "\n  wanted: " << c.why;
        // Several refused manifests, such as the one with the extra "signature", carry a perfectly
        // good name. It must still not reach the caller's package.
        EXPECT_TRUE(package.name.isEmpty()) << "a refused package leaves nothing half-read";
    }
}

TEST(Package, FilesOutsideTheFolderAndFieldsOfTheWrongFormAreRefused)
{
    const QString sha = sha256Of(kImage);
    const auto withImage = [&](const QString& file, const QString& hash) {
        return QStringLiteral(R"({"format": "corvane-package-1", "name": "n", "version": "1.0", "models": ["M"],
            "image": {"file": "%1", "sha256": "%2"}})")
            .arg(file, hash)
            .toUtf8();
    };
    // "a/../../fw.bin" goes one folder down and two up, so it ends outside although it starts
    // inside. The digests are 63 digits long, then 64 long with a "g" at the end. 0x1FFFFFFFF
    // needs 33 bits. The last pattern is valid but has no version group; its raw string uses the x
    // delimiter because the text itself contains a parenthesis followed by a quote.
    const struct {
        QByteArray json;
        const char* why;
    } cases[] = {
        {withImage("/etc/passwd", sha), "outside the package's folder"},
        {withImage("../fw.bin", sha), "outside the package's folder"},
        {withImage("a/../../fw.bin", sha), "outside the package's folder"},
        {withImage("a\\\\..\\\\..\\\\fw.bin", sha), "outside the package's folder"},
        {withImage("C:fw.bin", sha), "outside the package's folder"},
        {withImage("fw\\u0000.bin", sha), "a file name in \"image\" holds a control character"},
        {withImage("fw.bin", sha.left(63)), "not 64 hexadecimal digits"},
        {withImage("fw.bin", sha.left(63) + "g"), "not 64 hexadecimal digits"},
        {manifest(R"("fonts": [{"file": "f.bin", "address": "0x1FFFFFFFF", "sha256": ")" + sha + "\"}]"),
         "the address of f.bin is not a number"},
        {manifest(R"("fonts": [{"file": "f.bin", "address": -1, "sha256": ")" + sha + "\"}]"),
         "the address of f.bin is not a number"},
        {manifest(R"("image": "fw.bin")"), "p.json: \"image\" must be an object"},
        {manifest(R"("fonts": ["f.bin"])"), "p.json: font 1 must be an object"},
        {manifest(R"("verify_fonts": "yes")"), "\"verify_fonts\" must be true or false"},
        {manifest(R"("requires": "V2")"), "\"requires\" must be an object"},
        {manifest(R"("requires": {"version_below": "V3"})"), "unknown key \"version_below\" in \"requires\""},
        {manifest(R"("identification_pattern": "(")"), "is no regular expression"},
        {manifest(R"x("identification_pattern": "(?<model>\\S+)")x"), "needs the groups"},
    };
    for (const auto& c : cases) {
        KvPackage package;
        QString error;
        EXPECT_FALSE(kvParsePackage(c.json, "/pkg", "p.json", &package, &error)) << c.json.toStdString();
        EXPECT_TRUE(error.contains(c.why)) << error.toStdString() << "\n  wanted: " << c.why;
    }
    // A number address is taken as well as a text.
    EXPECT_EQ(lp420(R"("fonts": [{"file": "f.bin", "address": 1703936, "sha256": ")" + sha + "\"}]").fonts[0].address,
              0x1A0000u);
}

TEST(Package, EveryFileIsCheckedBeforeThePackageIsTaken)
{
    {
        // The untouched folder has to be accepted first. Otherwise the refusals below could come
        // from a faulty fixture rather than from the change each case makes.
        PackageFolder folder;
        KvPackage package;
        QString error;
        ASSERT_TRUE(kvReadPackage(folder.manifestPath(), &package, &error)) << error.toStdString();
        EXPECT_EQ(package.image.path, folder.filePath("lp420.bin"));
    }
    const struct {
        const char* change;
        const char* why;
    } cases[] = {
        {"tampered image", "lp420.bin has SHA-256 "},
        {"missing font", "fonts/GB2312.bin: no such file"},
        {"font leads out", "fonts/GB2312.bin leads outside the package's folder"},
        {"font is a folder", "fonts/GB2312.bin is not a regular file"},
        {"missing manifest", "no such file"},
        {"huge manifest", "larger than a manifest can be"},
    };
    // Folder and package are new for each case, so one change never carries over into the next.
    for (const auto& c : cases) {
        PackageFolder folder;
        const QString change = c.change;
        const QString font = folder.filePath("fonts/GB2312.bin");
        // A second folder for the target of the link. It lives to the end of the loop body, so the
        // link still leads to a real file when the package is read.
        QTemporaryDir elsewhere;
        if (change == "tampered image") {
            // The manifest keeps the digest of the original bytes, so one added byte is enough for
            // a mismatch.
            writeFile(folder.filePath("lp420.bin"), kImage + "!");
        } else if (change == "missing font") {
            ASSERT_TRUE(QFile::remove(font));
        } else if (change == "font leads out") {
            // The font is removed first because QFile::link does not replace an existing file. The
            // file linked to holds the right bytes, so its digest would match and only its place
            // outside the folder can be the reason.
            ASSERT_TRUE(QFile::remove(font));
            writeFile(elsewhere.filePath("f.bin"), kFont);
            ASSERT_TRUE(QFile::link(elsewhere.filePath("f.bin"), font));
        } else if (change == "font is a folder") {
            ASSERT_TRUE(QFile::remove(font));
            ASSERT_TRUE(QDir().mkpath(font));
        } else if (change == "missing manifest") {
            ASSERT_TRUE(QFile::remove(folder.manifestPath()));
        } else if (change == "huge manifest") {
            // Spaces after the closing brace are still valid JSON, so size is the only thing wrong
            // here: the file exceeds the limit by the length of the manifest itself.
            writeFile(folder.manifestPath(), manifest() + QByteArray(int(kMaxManifestBytes), ' '));
        }
        KvPackage package;
        QString error;
        EXPECT_FALSE(kvReadPackage(folder.manifestPath(), &package, &error)) << c.change;
        EXPECT_TRUE(error.startsWith(folder.manifestPath() + ": ")) << error.toStdString();
        EXPECT_TRUE(error.contains(c.why)) << c.change << ": " << error.toStdString();
        EXPECT_FALSE(package.hasImage) << c.change;
    }
}

// The result says whether the two compare at all, and `order` gets -1, 0 or 1. "V2.10.1" is above
// "V2.9" because 10 is more than 9, though as text it would sort below. Absent parts count as
// zero, so "2.0" equals "2.0.0". Empty parts, a dash and a number of twenty digits make a version
// that does not compare.
TEST(Package, VersionsCompareAsDottedNumbersAfterTheirLetters)
{
    const struct {
        const char* a;
        const char* b;
        bool compares;
        int order;
    } cases[] = {
        {"V2.10.1", "V2.9", true, 1},     {"V2.9", "V2.10.1", true, -1}, {"2.0", "2.0.0", true, 0},
        {"V2.2.0", "v2.2", true, 0},      {"V1.9.2", "V2.0.0", true, -1}, {"R10", "R9", true, 1},
        {"V2.1-rc1", "V2.0", false, 0},   {"LP-420", "V2", false, 0},     {"", "1", false, 0},
        {"V2..1", "V2.1", false, 0},      {"2.", "2", false, 0},
        {"V99999999999999999999", "V1", false, 0},
    };
    for (const auto& c : cases) {
        // 7 is no possible order, so a call that returns true without setting `order` fails the
        // check below.
        int order = 7;
        EXPECT_EQ(kvCompareVersions(c.a, c.b, &order), c.compares) << c.a << " ~ " << c.b;
        if (c.compares) {
            EXPECT_EQ(order, c.order) << c.a << " ~ " << c.b;
        }
    }
}

TEST(Package, APrintersIdentificationSaysItsModelAndVersion)
{
    // The cases point to these two packages. The first has no identification_pattern and is
    // matched word by word; the second takes model and version from the named groups of its
    // pattern.
    const KvPackage words = lp420();
    const KvPackage pattern = lp420(R"x("identification_pattern": "^Model (?<model>\\S+) fw (?<version>\\S+)")x");
    const struct {
        const KvPackage* package;
        const char* identification;
        const char* model;
        const char* version;
    } cases[] = {
        {&words, "LP-420 V2.1.7", "LP-420", "V2.1.7"},
        {&words, "  LP-420T\tV2.2.0 PaketSize:1024", "LP-420T", "V2.2.0"},
        {&words, "LP-800 V1.9.2", "", "V1.9.2"},
        {&words, "LP-4200 V2.2.0", "", "V2.2.0"},
        // The package's version wins over an earlier word that also compares.
        {&words, "LP-420 boot1.0 V2.2.0", "LP-420", "V2.2.0"},
        // A packet-size marker and its size are never a version.
        {&words, "LP-420 paketsize:2.5 V2.1", "LP-420", "V2.1"},
        {&words, "LP-420 PaketSize: 2.5 V2.1", "LP-420", "V2.1"},
        {&words, "LP-420 PaketSize:V2.2.0", "LP-420", ""},
        {&words, "", "", ""},
        {&pattern, "Model LP-420 fw 2.2", "LP-420", "2.2"},
        {&pattern, "Model LP-800 fw 2.2", "", "2.2"},
        {&pattern, "LP-420 V2.2.0", "", ""},
    };
    // A model is given only if the package lists it as a whole word: "LP-4200" is not "LP-420",
    // and "LP-800" gives an empty model even when the pattern captures it, while its version is
    // kept. An identification that the pattern does not match gives neither, with no return to
    // matching by words.
    for (const auto& c : cases) {
        const KvPrinterIdentity identity = kvIdentifyPrinter(*c.package, c.identification);
        EXPECT_EQ(identity.model, c.model) << c.identification;
        EXPECT_EQ(identity.version, c.version) << c.identification;
    }
}

TEST(Package, ThePlanFollowsModelVersionAndOptions)
{
    // The package is V2.2.0 and needs at least V2.0.0. V1.9.9 falls below that minimum and
    // allowOlder does not lift it; V2.10.0 is newer, as 10 is more than 2, and allowOlder does let
    // it through. `force` rewrites an equal version but does not get past a wrong model.
    const KvPackage package = lp420();
    KvPackageOptions force;
    force.force = true;
    KvPackageOptions allowOlder;
    allowOlder.allowOlder = true;
    const KvPackageOptions plain;
    const struct {
        const char* identification;
        KvPackageOptions options;
        KvPackageStep step;
        const char* reason;
    } cases[] = {
        {"LP-800 V1.9.2", plain, KvPackageStep::RefusedModel,
         "LP-800 V1.9.2 is not a model of this package (LP-420, LP-420T)"},
        {"LP-800 V1.9.2", force, KvPackageStep::RefusedModel,
         "LP-800 V1.9.2 is not a model of this package (LP-420, LP-420T)"},
        {"", plain, KvPackageStep::RefusedModel,
         "a printer without identification is not a model of this package (LP-420, LP-420T)"},
        {"LP-420 V2.2.0", plain, KvPackageStep::Unchanged, "LP-420 V2.2.0 already runs V2.2.0"},
        {"LP-420 V2.2.0", force, KvPackageStep::Write, ""},
        {"LP-420 V2.1.7", plain, KvPackageStep::Write, ""},
        {"LP-420T V1.9.9", plain, KvPackageStep::RefusedRequires,
         "LP-420T V1.9.9 runs V1.9.9; this package needs at least V2.0.0"},
        {"LP-420T V1.9.9", allowOlder, KvPackageStep::RefusedRequires,
         "LP-420T V1.9.9 runs V1.9.9; this package needs at least V2.0.0"},
        {"LP-420 V2.10.0", plain, KvPackageStep::RefusedDowngrade,
         "LP-420 V2.10.0 runs V2.10.0, newer than this package's V2.2.0"},
        {"LP-420 V2.10.0", allowOlder, KvPackageStep::Write, ""},
        // A version that does not compare is only different: never older
        // than the package needs, never newer than the package.
        {"LP-420 V2.1-rc1", plain, KvPackageStep::Write, ""},
        {"LP-420", plain, KvPackageStep::Write, ""},
        // Equal versions compared as numbers are still not the same text.
        {"LP-420 V2.2", plain, KvPackageStep::Write, ""},
    };
    for (const auto& c : cases) {
        const KvPackagePlan plan = kvPlanPackage(package, c.identification, c.options);
        EXPECT_EQ(plan.step, c.step) << c.identification;
        EXPECT_EQ(plan.reason, c.reason) << c.identification;
    }
}

TEST(Package, ARestartIsConfirmedOnlyOnThePackagesVersionOfTheSameModel)
{
    // Confirmation needs both the model from before and the package's version after. A version
    // that did not change, or an identification without one that stayed the same, means the image
    // was not taken. Another model, or any other version, even the newer V2.3.0, is reported as
    // what restarted against what was expected. Words after the version, such as the packet size,
    // do not matter.
    const KvPackage package = lp420();
    const struct {
        const char* before;
        const char* after;
        bool confirmed;
        const char* reason;
    } cases[] = {
        {"LP-420 V2.1.7", "LP-420 V2.2.0", true, ""},
        {"LP-420 V2.1.7 PaketSize:1024", "LP-420 V2.2.0 PaketSize:1024", true, ""},
        {"LP-420 V2.1.7", "LP-420 V2.1.7", false, "the printer restarted with V2.1.7: it did not take the image"},
        {"LP-420", "LP-420", false, "the printer restarted with LP-420: it did not take the image"},
        {"LP-420T V2.1.7", "LP-420 V2.2.0", false, "the printer restarted as LP-420 V2.2.0, not as LP-420T running V2.2.0"},
        {"LP-420 V2.1.7", "LP-420 V2.3.0", false, "the printer restarted as LP-420 V2.3.0, not as LP-420 running V2.2.0"},
    };
    for (const auto& c : cases) {
        const KvApplyConfirmation confirmation = kvConfirmPackage(package, c.before, c.after);
        EXPECT_EQ(confirmation.confirmed, c.confirmed) << c.before << " -> " << c.after;
        EXPECT_EQ(confirmation.reason, c.reason) << c.before << " -> " << c.after;
    }
}

// Nobody types a SHA-256: a manifest is made from the files themselves, and
// one that would make no package is not written.
TEST(Package, AManifestIsMadeFromItsFilesAndReadsBack)
{
    PackageFolder folder;
    // The draft names no package and holds full paths. The manifest gets a name made of the first
    // model and the version, "LP-420 V2.2.0", and file names relative to its own folder, such as
    // "fonts/GB2312.bin".
    KvPackageDraft draft;
    draft.version = "V2.2.0";
    draft.models = QStringList{"LP-420", "LP-420T"};
    draft.image = folder.filePath("lp420.bin");
    draft.fonts << qMakePair(0x1A0000u, folder.filePath("fonts/GB2312.bin"));
    const QString made = folder.filePath("made.json");
    QString error;
    ASSERT_TRUE(kvMakePackage(draft, made, &error)) << error.toStdString();
    KvPackage package;
    // Reading back also checks the files against the digests just written, so wrong digests would
    // fail here already.
    ASSERT_TRUE(kvReadPackage(made, &package, &error)) << error.toStdString();
    EXPECT_EQ(package.name, "LP-420 V2.2.0");
    EXPECT_EQ(package.models, draft.models);
    EXPECT_EQ(package.image.file, "lp420.bin");
    EXPECT_EQ(package.image.sha256, sha256Of(kImage));
    ASSERT_EQ(package.fonts.size(), 1);
    EXPECT_EQ(package.fonts[0].file, "fonts/GB2312.bin");
    EXPECT_EQ(package.fonts[0].address, 0x1A0000u);
    EXPECT_EQ(package.fonts[0].sha256, sha256Of(kFont));

    QTemporaryDir elsewhere;
    // The bytes are those of the real image, so only the place of the file can cause the refusal.
    writeFile(elsewhere.filePath("other.bin"), kImage);
    const struct {
        const char* change;
        const char* why;
    } cases[] = {
        {"image elsewhere", "is outside the manifest's folder"},
        {"image missing", "nothing.bin: no such file"},
        {"no models", "\"models\" must be a list of one or more"},
        {"no version", "\"version\" must be a text"},
        {"no files", "names no file"},
    };
    for (const auto& c : cases) {
        // Each case spoils a copy of the draft that worked above. The "no files" case replaces it
        // whole but still gives a version and a model, so that the absence of files is the one
        // thing left to refuse.
        KvPackageDraft bad = draft;
        const QString change = c.change;
        if (change == "image elsewhere")
            bad.image = elsewhere.filePath("other.bin");
        else if (change == "image missing")
            bad.image = folder.filePath("nothing.bin");
        else if (change == "no models")
            bad.models.clear();
        else if (change == "no version")
            bad.version.clear();
        else if (change == "no files")
            bad = KvPackageDraft{QString(), "1.0", {"M"}, QString(), {}};
        const QString path = folder.filePath("bad.json");
        EXPECT_FALSE(kvMakePackage(bad, path, &error)) << c.change;
        EXPECT_TRUE(error.contains(c.why)) << c.change << ": " << error.toStdString();
        // A refusal must leave no manifest behind, also when the fault lies in the draft's fields
        // and not in its files.
        EXPECT_FALSE(QFile::exists(path)) << c.change;
    }
}
