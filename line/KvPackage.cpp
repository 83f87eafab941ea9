/*
 * Turns a JSON manifest into a KvPackage and back, and decides from a printer's identification
 * text whether the package is written to it. A manifest goes from kvReadPackage() through
 * kvParsePackage() to the field helpers, which fill the package piece by piece and leave the
 * reason for a refusal in a Complaint; the named files are hashed only after that. kvMakePackage()
 * goes the other way and sends its own output through the same parser before saving it. Plan and
 * confirmation both read the identification through kvIdentifyPrinter(), so they see models and
 * versions alike. kvPackageRequest() binds these two judgements to copies of the package and hands
 * them on in the request.
 */
#include "KvPackage.h"

#include "KvRequestDefaults.h"

#include "KvNumberText.h"
#include "WorkObject.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVector>

#include <algorithm>

namespace {

// Why the manifest was refused, carried back from the field that refused it.
struct Complaint {
    // Holds the bare reason; kvParsePackage() passes it to refuse(), which puts the manifest's
    // name in front.
    QString text;
};

// Returns false in every case, so that a caller can set the error and leave in one statement.
bool refuse(QString* error, const QString& source, const QString& why)
{
    *error = source + QStringLiteral(": ") + why;
    return false;
}

// Keys outside `known` make the manifest someone else's: refused, named.
bool onlyKnownKeys(const QJsonObject& object, const QStringList& known, const QString& where, Complaint* complaint)
{
    // QJsonObject keeps its keys sorted, so with several unknown keys the alphabetically first is
    // the one named.
    for (auto key = object.begin(); key != object.end(); ++key) {
        if (!known.contains(key.key())) {
            complaint->text = QStringLiteral("unknown key \"%1\"%2").arg(key.key(), where);
            return false;
        }
    }
    return true;
}

// An optional field that is absent leaves *value as it was, so the caller's default stands. A
// field that is present must hold more than white space, even when it is optional. The text is
// stored untrimmed.
bool textField(const QJsonObject& object, const QString& key, bool required, const QString& where, QString* value,
               Complaint* complaint)
{
    const QJsonValue field = object.value(key);
    if (field.isUndefined() && !required)
        return true;
    if (!field.isString() || field.toString().trimmed().isEmpty()) {
        complaint->text = QStringLiteral("\"%1\"%2 must be a text that is not empty").arg(key, where);
        return false;
    }
    *value = field.toString();
    return true;
}

// A name that no file system gives a file.
bool hasControlCharacter(const QString& file)
{
    return std::any_of(file.begin(), file.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Relative, inside the package's folder: no drive, no root, no "..".
bool isPathInsidePackage(const QString& file)
{
    // What QDir calls absolute depends on the platform, so the leading slashes and the drive colon
    // are tested here as well: "C:fw.bin" is refused on Linux too, by the colon at index 1.
    if (file.isEmpty() || QDir::isAbsolutePath(file) || file.startsWith(QLatin1Char('/'))
        || file.startsWith(QLatin1Char('\\')) || (file.size() > 1 && file.at(1) == QLatin1Char(':')))
        return false;
    // Splitting at both kinds of slash catches "a\..\b" on any platform. Only a whole part equal
    // to ".." counts, so a name like "v1..2.bin" passes.
    const QStringList parts = file.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !parts.contains(QStringLiteral(".."));
}

bool isSha256(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex.match(text).hasMatch();
}

// Takes the address as a text that kvParseNumberText() reads or as a plain JSON number. *address
// is written only on success.
bool fontAddress(const QJsonValue& value, uint32_t* address)
{
    uint64_t number = 0;
    if (value.isString() && kvParseNumberText(value.toString(), 0xFFFFFFFFu, &number)) {
        *address = static_cast<uint32_t>(number);
        return true;
    }
    // Anything but a JSON number, an absent field included, becomes -1 here and fails the range
    // test below.
    const double given = value.toDouble(-1);
    // The range is tested before the cast because converting a negative or too large double to an
    // integer is undefined. The comparison after it refuses fractions: 4096.5 is cut to 4096,
    // which differs from what was given.
    if (value.isDouble() && given >= 0 && given <= 0xFFFFFFFFu && given == static_cast<double>(uint64_t(given))) {
        *address = static_cast<uint32_t>(given);
        return true;
    }
    return false;
}

// what: how complaints name the entry ("\"image\"", "font 2").
bool packageFile(const QJsonValue& value, bool isFont, const QString& folder, const QString& what,
                 KvPackageFile* file, Complaint* complaint)
{
    if (!value.isObject()) {
        complaint->text = what + QStringLiteral(" must be an object");
        return false;
    }
    const QString where = QStringLiteral(" in ") + what;
    const QJsonObject object = value.toObject();
    // Only a font may carry an address; on the image the key is refused as unknown.
    const QStringList known = isFont ? QStringList{"file", "address", "sha256"} : QStringList{"file", "sha256"};
    if (!onlyKnownKeys(object, known, where, complaint)
        || !textField(object, QStringLiteral("file"), true, where, &file->file, complaint)
        || !textField(object, QStringLiteral("sha256"), true, where, &file->sha256, complaint))
        return false;
    // Has to pass before the name is joined to the folder below, since filePath() would follow an
    // absolute name or ".." out of it.
    if (!isPathInsidePackage(file->file)) {
        complaint->text = QStringLiteral("%1 is outside the package's folder (a path relative to it, without \"..\")")
                              .arg(file->file);
        return false;
    }
    // This complaint names the entry instead of the file, which keeps the control character out of
    // the message.
    if (hasControlCharacter(file->file)) {
        complaint->text = QStringLiteral("a file name%1 holds a control character").arg(where);
        return false;
    }
    if (!isSha256(file->sha256)) {
        complaint->text = QStringLiteral("the sha256 of %1 is not 64 hexadecimal digits").arg(file->file);
        return false;
    }
    // checkFile() compares the hashes as plain text and fileSha256() yields lower case, so a
    // manifest written in upper case would never match without this.
    file->sha256 = file->sha256.toLower();
    file->path = QDir(folder).filePath(file->file);
    if (isFont && !fontAddress(object.value(QStringLiteral("address")), &file->address)) {
        complaint->text = QStringLiteral("the address of %1 is not a number from 0 to 0xFFFFFFFF").arg(file->file);
        return false;
    }
    return true;
}

bool modelsField(const QJsonObject& manifest, QStringList* models, Complaint* complaint)
{
    const QJsonValue value = manifest.value(QStringLiteral("models"));
    // Anything that is not an array gives an empty list here, so a missing or mistyped "models"
    // skips the loop and is refused at the end.
    const QJsonArray list = value.toArray();
    for (const QJsonValue& model : list) {
        if (!model.isString() || model.toString().trimmed().isEmpty()) {
            // Emptying the list makes its size differ from the manifest's, which is how the test
            // below learns of a bad entry: ["LP-420", ""] ends as 0 names against 2.
            models->clear();
            break;
        }
        *models << model.toString();
    }
    if (value.isArray() && !list.isEmpty() && models->size() == list.size())
        return true;
    complaint->text = QStringLiteral("\"models\" must be a list of one or more model names");
    return false;
}

// Image and fonts are each optional, but one file must remain. An empty "fonts" list is therefore
// accepted beside an image and refused without one.
bool filesFields(const QJsonObject& manifest, const QString& folder, KvPackage* package, Complaint* complaint)
{
    const QJsonValue image = manifest.value(QStringLiteral("image"));
    if (!image.isUndefined()) {
        if (!packageFile(image, false, folder, QStringLiteral("\"image\""), &package->image, complaint))
            return false;
        package->hasImage = true;
    }
    const QJsonValue fonts = manifest.value(QStringLiteral("fonts"));
    if (!fonts.isUndefined() && !fonts.isArray()) {
        complaint->text = QStringLiteral("\"fonts\" must be a list");
        return false;
    }
    const QJsonArray fontList = fonts.toArray();
    for (int i = 0; i < fontList.size(); ++i) {
        KvPackageFile font;
        // Fonts are counted from 1 in complaints: the first entry of the list is "font 1".
        if (!packageFile(fontList.at(i), true, folder, QStringLiteral("font %1").arg(i + 1), &font, complaint))
            return false;
        package->fonts << font;
    }
    if (package->hasImage || !package->fonts.isEmpty())
        return true;
    complaint->text = QStringLiteral("the package names no file: give \"image\", \"fonts\" or both");
    return false;
}

// The whole object may be left out, which leaves versionAtLeast empty and so sets no lower bound.
// Once it is there it must name the version: an empty object is refused.
bool requiresField(const QJsonObject& manifest, KvPackage* package, Complaint* complaint)
{
    const QJsonValue value = manifest.value(QStringLiteral("requires"));
    if (value.isUndefined())
        return true;
    if (!value.isObject()) {
        complaint->text = QStringLiteral("\"requires\" must be an object");
        return false;
    }
    const QString where = QStringLiteral(" in \"requires\"");
    return onlyKnownKeys(value.toObject(), {"version_at_least"}, where, complaint)
           && textField(value.toObject(), QStringLiteral("version_at_least"), true, where, &package->versionAtLeast,
                        complaint);
}

bool patternField(const QJsonObject& manifest, KvPackage* package, Complaint* complaint)
{
    if (!textField(manifest, QStringLiteral("identification_pattern"), false, QString(),
                   &package->identificationPattern, complaint))
        return false;
    // Empty here means that the key was absent, because textField() refuses a blank text.
    // kvIdentifyPrinter() then goes by the words of the identification.
    if (package->identificationPattern.isEmpty())
        return true;
    const QRegularExpression pattern(package->identificationPattern);
    // Both group names are required up front because identityFromPattern() asks for them by name;
    // a pattern without them could never identify a printer.
    const QStringList groups = pattern.namedCaptureGroups();
    if (pattern.isValid() && groups.contains(QStringLiteral("model")) && groups.contains(QStringLiteral("version")))
        return true;
    const QString field = QStringLiteral("\"identification_pattern\"");
    complaint->text = pattern.isValid() ? field + QStringLiteral(" needs the groups (?<model>...) and (?<version>...)")
                                        : field + QStringLiteral(" is no regular expression: ") + pattern.errorString();
    return false;
}

// Fills the package as it goes, so after a refusal it holds the fields read so far;
// kvParsePackage() empties it then.
bool manifestFields(const QJsonObject& manifest, const QString& folder, KvPackage* package, Complaint* complaint)
{
    static const QStringList known = {"format", "name", "version", "models", "image", "fonts", "requires",
                                      "verify_fonts", "identification_pattern", "notes"};
    if (!onlyKnownKeys(manifest, known, QString(), complaint))
        return false;
    const QJsonValue verify = manifest.value(QStringLiteral("verify_fonts"));
    if (!verify.isUndefined() && !verify.isBool()) {
        complaint->text = QStringLiteral("\"verify_fonts\" must be true or false");
        return false;
    }
    package->verifyFonts = verify.toBool(false);
    const QJsonValue notes = manifest.value(QStringLiteral("notes"));
    if (!notes.isUndefined() && !notes.isString()) {
        complaint->text = QStringLiteral("\"notes\" must be a text");
        return false;
    }
    package->notes = notes.toString();
    // The chain stops at the first field that fails, so the complaint belongs to that field and no
    // later one overwrites it.
    return textField(manifest, QStringLiteral("name"), true, QString(), &package->name, complaint)
           && textField(manifest, QStringLiteral("version"), true, QString(), &package->version, complaint)
           && modelsField(manifest, &package->models, complaint) && filesFields(manifest, folder, package, complaint)
           && requiresField(manifest, package, complaint) && patternField(manifest, package, complaint);
}

// The file's SHA-256, or false with why it could not be read.
bool fileSha256(const QString& path, QString* sha256, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads from the open file itself until its end, so a large image need not be held in
    // memory as a whole.
    if (!hash.addData(&file)) {
        *why = file.errorString();
        return false;
    }
    *sha256 = QString::fromLatin1(hash.result().toHex());
    return true;
}

// There, a regular file, inside the folder once links are followed, and the
// bytes the manifest vouches for.
bool checkFile(const KvPackageFile& file, const QString& folder, QString* why)
{
    const QFileInfo info(file.path);
    // Comes before the canonical path is used, which is empty for a file that does not exist. A
    // link whose target is gone counts as missing too.
    if (!info.exists()) {
        *why = file.file + QStringLiteral(": no such file");
        return false;
    }
    // The folder is resolved as well, so a package reached through a link still matches its own
    // files. The closing slash keeps a neighbour out: "/data/pkg-old/a.bin" does not start with
    // "/data/pkg/".
    const QString inside = QDir(folder).canonicalPath() + QLatin1Char('/');
    if (!info.canonicalFilePath().startsWith(inside)) {
        *why = file.file + QStringLiteral(" leads outside the package's folder");
        return false;
    }
    if (!info.isFile()) {
        *why = file.file + QStringLiteral(" is not a regular file");
        return false;
    }
    QString sha256;
    QString unreadable;
    if (!fileSha256(file.path, &sha256, &unreadable)) {
        *why = file.file + QStringLiteral(": cannot be read: ") + unreadable;
        return false;
    }
    if (sha256 == file.sha256)
        return true;
    *why = QStringLiteral("%1 has SHA-256 %2, the package says %3").arg(file.file, sha256, file.sha256);
    return false;
}

// Leading letters, then dotted numbers; false for anything else.
bool versionNumbers(const QString& text, QVector<qulonglong>* numbers)
{
    // "V2.10.1" yields the capture "2.10.1" and so the numbers 2, 10 and 1. Letters after the
    // digits, as in "2.0b", or a dot at the end make the text no version.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z]*([0-9]+(?:\\.[0-9]+)*)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    for (const QString& part : match.captured(1).split(QLatin1Char('.'))) {
        bool fits = false;
        numbers->append(part.toULongLong(&fits));
        // A part too large for 64 bits makes the whole text incomparable. The list already holds
        // numbers by then, so callers use it only after true.
        if (!fits)
            return false;
    }
    return true;
}

bool isPacketSizeMarker(const QString& word)
{
    return word.contains(QLatin1String(kPacketSizeMarker), Qt::CaseInsensitive);
}

bool comparesAsVersion(const QString& word)
{
    QVector<qulonglong> numbers;
    return versionNumbers(word, &numbers);
}

// The identification's words, without a packet-size marker and its size.
QStringList identificationWords(const QString& identification)
{
    QStringList words;
    bool afterBareMarker = false;
    for (const QString& word : identification.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Handles both ways of writing the size. "PaketSize:512" is one word and is dropped alone;
        // in "PaketSize: 512" the marker ends its word, so the next word is dropped too. Left in,
        // 512 would compare as a version.
        const bool skipped = afterBareMarker || isPacketSizeMarker(word);
        afterBareMarker = word.endsWith(QLatin1String(kPacketSizeMarker), Qt::CaseInsensitive);
        if (!skipped)
            words << word;
    }
    return words;
}

KvPrinterIdentity identityFromPattern(const KvPackage& package, const QString& identification)
{
    KvPrinterIdentity identity;
    const QRegularExpressionMatch match = QRegularExpression(package.identificationPattern).match(identification);
    // There is no falling back to words: a text the pattern does not match gives an empty
    // identity, which kvPlanPackage() refuses as a foreign model.
    if (!match.hasMatch())
        return identity;
    const QString model = match.captured(QStringLiteral("model"));
    // A captured model that the package does not list is left out, while the version is still
    // recorded.
    if (package.models.contains(model) && !isPacketSizeMarker(model))
        identity.model = model;
    const QString version = match.captured(QStringLiteral("version"));
    if (!isPacketSizeMarker(version))
        identity.version = version;
    return identity;
}

KvPrinterIdentity identityFromWords(const KvPackage& package, const QString& identification)
{
    KvPrinterIdentity identity;
    const QStringList words = identificationWords(identification);
    // The first word of the identification that equals a model wins, whatever the order of the
    // package's list. The comparison is exact, case included.
    for (const QString& word : words) {
        if (package.models.contains(word)) {
            identity.model = word;
            break;
        }
    }
    // The package's own version is looked for first because other words can look like versions.
    // With package version V2.2.0, "LP-420 HW3 V2.2.0" would otherwise give HW3, which is letters
    // followed by a number.
    if (words.contains(package.version)) {
        identity.version = package.version;
        return identity;
    }
    for (const QString& word : words) {
        // The model is passed over because a name like "LP420" has the form of a version, letters
        // and then 420.
        if (word != identity.model && comparesAsVersion(word)) {
            identity.version = word;
            break;
        }
    }
    return identity;
}

QString shownIdentification(const QString& identification)
{
    // Line breaks and runs of spaces in the printer's answer become single spaces, so that it fits
    // into a one-line message.
    const QString simplified = identification.simplified();
    return simplified.isEmpty() ? QStringLiteral("a printer without identification") : simplified;
}

}  // namespace

// The package is reset at the start and again when a field is refused, so after false the caller
// holds an empty package and not a half-filled one.
bool kvParsePackage(const QByteArray& json, const QString& folder, const QString& source, KvPackage* package,
                    QString* error)
{
    *package = KvPackage();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(error, source, QStringLiteral("not JSON: %1 at byte %2")
                                         .arg(parseError.errorString())
                                         .arg(parseError.offset));
    if (!document.isObject())
        return refuse(error, source, QStringLiteral("not a package manifest: a JSON object was expected"));
    const QJsonObject manifest = document.object();
    const QJsonValue format = manifest.value(QStringLiteral("format"));
    // Checked before the fields, so that a manifest of another format is refused for its format
    // and not for some key it happens to use.
    if (format.toString() != QLatin1String(kPackageFormat))
        return refuse(error, source,
                      QStringLiteral("format %1 is not one this program knows (%2)")
                          .arg(format.isString() ? QLatin1Char('"') + format.toString() + QLatin1Char('"')
                                                 : QStringLiteral("missing"),
                               QLatin1String(kPackageFormat)));
    Complaint complaint;
    if (!manifestFields(manifest, folder, package, &complaint)) {
        *package = KvPackage();
        return refuse(error, source, complaint.text);
    }
    return true;
}

bool kvReadPackage(const QString& path, KvPackage* package, QString* error)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile())
        return refuse(error, path,
                      info.exists() ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
    if (!file.open(QIODevice::ReadOnly))
        return refuse(error, path, QStringLiteral("cannot be read: ") + file.errorString());
    // Reading one byte past the limit tells a manifest of exactly 1048576 bytes, which is
    // accepted, from a larger one, without loading the rest of an oversized file.
    const QByteArray json = file.read(kMaxManifestBytes + 1);
    if (json.size() > kMaxManifestBytes)
        return refuse(error, path, QStringLiteral("larger than a manifest can be (1 MiB)"));
    // Being absolute, the folder makes the paths stored in the package independent of the current
    // directory.
    const QString folder = info.absolutePath();
    if (!kvParsePackage(json, folder, path, package, error))
        return false;
    QList<KvPackageFile> files = package->fonts;
    // The image is put in front, so it is checked before the fonts and its fault is the one
    // reported.
    if (package->hasImage)
        files.prepend(package->image);
    for (const KvPackageFile& named : files) {
        QString why;
        // One bad file discards the whole package, so a caller never holds one of which only some
        // files were checked.
        if (!checkFile(named, folder, &why)) {
            *package = KvPackage();
            return refuse(error, path, why);
        }
    }
    return true;
}

namespace {

// A draft's file as the manifest names it: relative to the manifest's folder,
// with forward slashes, and its SHA-256.
bool draftFile(const QString& path, const QDir& folder, QJsonObject* entry, QString* why)
{
    const QFileInfo info(path);
    const QString relative = folder.relativeFilePath(info.absoluteFilePath());
    if (!info.isFile()) {
        *why = path + (info.exists() ? QStringLiteral(" is not a regular file") : QStringLiteral(": no such file"));
        return false;
    }
    // A file elsewhere comes out of relativeFilePath() with ".." in it, or as an absolute path
    // when it lies on another Windows drive; both are caught here.
    if (!isPathInsidePackage(relative)) {
        *why = path + QStringLiteral(" is outside the manifest's folder: put it there or below");
        return false;
    }
    QString sha256;
    QString unreadable;
    if (!fileSha256(path, &sha256, &unreadable)) {
        *why = path + QStringLiteral(": cannot be read: ") + unreadable;
        return false;
    }
    entry->insert(QStringLiteral("file"), relative);
    entry->insert(QStringLiteral("sha256"), sha256);
    return true;
}

bool draftManifest(const KvPackageDraft& draft, const QDir& folder, QJsonObject* manifest, QString* why)
{
    // value(0) gives an empty text when there are no models, where indexing would be invalid. The
    // name is then of no account, since the parser refuses the empty list. With models it reads
    // like "LP-420 V2.2.0".
    const QString name = draft.name.isEmpty() ? draft.models.value(0) + QLatin1Char(' ') + draft.version : draft.name;
    *manifest = QJsonObject{{"format", QLatin1String(kPackageFormat)},
                            {"name", name},
                            {"version", draft.version},
                            {"models", QJsonArray::fromStringList(draft.models)}};
    // Without an image the key is left out altogether: the parser accepts an absent "image" but
    // refuses an empty object.
    if (!draft.image.isEmpty()) {
        QJsonObject image;
        if (!draftFile(draft.image, folder, &image, why))
            return false;
        manifest->insert(QStringLiteral("image"), image);
    }
    QJsonArray fonts;
    for (const auto& font : draft.fonts) {
        QJsonObject entry;
        if (!draftFile(font.second, folder, &entry, why))
            return false;
        // toUpper() applies to the digits alone, so the prefix stays lower case: 1703936 becomes
        // "0x1A0000".
        entry.insert(QStringLiteral("address"), QStringLiteral("0x") + QString::number(font.first, 16).toUpper());
        fonts.append(entry);
    }
    if (!fonts.isEmpty())
        manifest->insert(QStringLiteral("fonts"), fonts);
    return true;
}

}  // namespace

bool kvMakePackage(const KvPackageDraft& draft, const QString& manifestPath, QString* error)
{
    const QDir folder = QFileInfo(manifestPath).absoluteDir();
    QJsonObject manifest;
    QString why;
    if (!draftManifest(draft, folder, &manifest, &why))
        return refuse(error, manifestPath, why);
    // Checked as any manifest is before it is written: no file, no model, a
    // version left empty make no package.
    const QByteArray json = QJsonDocument(manifest).toJson();
    // Serves only for the check and is dropped afterwards. The parser gets the very bytes that are
    // written below.
    KvPackage package;
    if (!kvParsePackage(json, folder.path(), manifestPath, &package, error))
        return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure on the
    // way leaves an earlier manifest untouched. The commit is reached only after a complete write.
    QSaveFile file(manifestPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit())
        return refuse(error, manifestPath, QStringLiteral("cannot be written: ") + file.errorString());
    return true;
}

// The leading letters take no part in the comparison, so "V2.0" and "2.0" are the same. *order is
// left alone when the result is false.
bool kvCompareVersions(const QString& a, const QString& b, int* order)
{
    QVector<qulonglong> left;
    QVector<qulonglong> right;
    if (!versionNumbers(a, &left) || !versionNumbers(b, &right))
        return false;
    const int parts = std::max(left.size(), right.size());
    // The shorter list is filled with zeros, which makes "2.0" equal to "2.0.0". The lists then
    // compare number by number: V2.10.1 is newer than V2.9 because 10 exceeds 9, though as text it
    // would sort before it.
    left.resize(parts);
    right.resize(parts);
    *order = left < right ? -1 : (right < left ? 1 : 0);
    return true;
}

KvPrinterIdentity kvIdentifyPrinter(const KvPackage& package, const QString& identification)
{
    if (!package.identificationPattern.isEmpty())
        return identityFromPattern(package, identification);
    return identityFromWords(package, identification);
}

KvPackagePlan kvPlanPackage(const KvPackage& package, const QString& identification, const KvPackageOptions& options)
{
    // The step starts as Write, so a printer that none of the branches below stops gets the
    // package, with an empty reason.
    KvPackagePlan plan;
    plan.identity = kvIdentifyPrinter(package, identification);
    const QString printer = shownIdentification(identification);
    const QString& running = plan.identity.version;
    int order = 0;
    // The model is judged first, and no option gets past it: force and allowOlder bear on versions
    // only.
    if (plan.identity.model.isEmpty()) {
        plan.step = KvPackageStep::RefusedModel;
        plan.reason = QStringLiteral("%1 is not a model of this package (%2)")
                          .arg(printer, package.models.join(QStringLiteral(", ")));
    } else if (running == package.version && !options.force) {
        plan.step = KvPackageStep::Unchanged;
        plan.reason = QStringLiteral("%1 already runs %2").arg(printer, package.version);
    } else if (running == package.version) {
        // Reached only with force. Being above the other version checks, it lets a forced rewrite
        // of the same version through without asking for the lower bound.
        plan.step = KvPackageStep::Write;
    } else if (!package.versionAtLeast.isEmpty() && kvCompareVersions(running, package.versionAtLeast, &order)
               && order < 0) {
        plan.step = KvPackageStep::RefusedRequires;
        plan.reason = QStringLiteral("%1 runs %2; this package needs at least %3")
                          .arg(printer, running, package.versionAtLeast);
    } else if (!options.allowOlder && kvCompareVersions(running, package.version, &order) && order > 0) {
        plan.step = KvPackageStep::RefusedDowngrade;
        plan.reason = QStringLiteral("%1 runs %2, newer than this package's %3")
                          .arg(printer, running, package.version);
    }
    return plan;
}

KvApplyConfirmation kvConfirmPackage(const KvPackage& package, const QString& before, const QString& after)
{
    const KvPrinterIdentity was = kvIdentifyPrinter(package, before);
    const KvPrinterIdentity now = kvIdentifyPrinter(package, after);
    KvApplyConfirmation confirmation;
    // The test for an empty model is needed because two texts that identify nothing have equal,
    // empty models. After a forced rewrite the version was there before as well, and that still
    // counts as confirmed.
    confirmation.confirmed = !now.model.isEmpty() && now.model == was.model && now.version == package.version;
    if (confirmation.confirmed)
        return confirmation;
    // The same model and version as before, and not the package's version, means that the restart
    // changed nothing. Any other outcome gets the whole identification in its message.
    if (now.model == was.model && now.version == was.version) {
        const QString running = now.version.isEmpty() ? shownIdentification(after) : now.version;
        confirmation.reason = QStringLiteral("the printer restarted with %1: it did not take the image").arg(running);
    } else {
        confirmation.reason = QStringLiteral("the printer restarted as %1, not as %2 running %3")
                                  .arg(shownIdentification(after), was.model, package.version);
    }
    return confirmation;
}

namespace {

// Puts a plan into the engine's terms: the three refusals become one action and differ by their
// stage. A step added to KvPackageStep needs a case here, or its decision keeps the default
// action.
KvApplyDecision decisionOf(const KvPackagePlan& plan)
{
    KvApplyDecision decision;
    decision.reason = plan.reason;
    switch (plan.step) {
    case KvPackageStep::Write:
        decision.action = KvApplyDecision::Action::Write;
        break;
    case KvPackageStep::Unchanged:
        decision.action = KvApplyDecision::Action::Unchanged;
        break;
    case KvPackageStep::RefusedModel:
        decision.action = KvApplyDecision::Action::Refuse;
        decision.stage = KvOutcomeStage::Model;
        break;
    case KvPackageStep::RefusedRequires:
        decision.action = KvApplyDecision::Action::Refuse;
        decision.stage = KvOutcomeStage::Requires;
        break;
    case KvPackageStep::RefusedDowngrade:
        decision.action = KvApplyDecision::Action::Refuse;
        decision.stage = KvOutcomeStage::Downgrade;
        break;
    }
    return decision;
}

}  // namespace

void kvPackageRequest(const KvPackage& package, const KvApplySettings& settings, KvOperationRequest* request)
{
    request->operation = KvOperation::Apply;
    // The decide function below judges by the identification text, so the printer has to be asked
    // for it before anything is written.
    request->identifyFirst = true;
    KvApplyParameters& apply = request->apply;
    // Starts from defaults, so that hashes and judgements from an earlier use of the request do
    // not mix with this package's.
    apply = KvApplyParameters();
    if (package.hasImage) {
        request->update = kvUpdateRequest(package.image.path);
        // The order of the hashes matters: the image's comes first if there is one, then one for
        // each font in the order of request->fonts.
        apply.expectedSha256 << package.image.sha256;
    }
    request->fonts.clear();
    for (const KvPackageFile& font : package.fonts) {
        KvDownloadFontParameters entry;
        entry.cmd = kvFontCommand;
        entry.para = font.address;
        entry.filename = font.path;
        request->fonts << entry;
        apply.expectedSha256 << font.sha256;
    }
    // Each worker judges with its own copy: nothing is shared between them
    // but the package's implicitly shared texts.
    const KvPackageOptions options = settings.options;
    // Package and options are captured by value because the function may be called after this one
    // has returned, when the references passed in may no longer be valid.
    apply.decide = [package, options](const QString& identification) {
        return decisionOf(kvPlanPackage(package, identification, options));
    };
    apply.confirm = [package](const QString& before, const QString& after) {
        return kvConfirmPackage(package, before, after);
    };
    apply.packageName = package.name;
    apply.packageVersion = package.version;
    apply.checkOnly = settings.checkOnly;
    // Either side can switch the check on and neither can switch it off: a package that asks for
    // it gets it even when the settings say false.
    apply.verifyFonts = settings.verifyFonts || package.verifyFonts;
    apply.readCmd = kvReadCommand;
    apply.restartTimeoutMs = settings.restartTimeoutMs;
}
