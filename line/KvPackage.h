#pragma once
// A firmware package: a JSON manifest that says which printer models an
// image (and any fonts) is for and which version it carries, with its files
// beside it. Our printers cannot check what they are sent and our protocol
// has no version field, so the trust sits here: the package is checked
// before any printer is contacted, and a printer's identification text says
// what it is before anything is written.
//
//   {"format": "corvane-package-1", "name": "LP-420 firmware",
//    "version": "V2.2.0", "models": ["LP-420", "LP-420T"],
//    "image": {"file": "lp420-v2.2.0.bin", "sha256": "9f86d0..."},
//    "fonts": [{"file": "GB2312.bin", "address": "0x1A0000", "sha256": "..."}],
//    "requires": {"version_at_least": "V2.0.0"}, "verify_fonts": true,
//    "identification_pattern": "(?<model>\\S+) (?<version>\\S+)",
//    "notes": "free text shown to the operator"}

#include "KvOperationRequest.h"
#include "KvRecords.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

// The only manifest format this program knows.
constexpr char kPackageFormat[] = "corvane-package-1";
// A manifest is a few lines of JSON; more is not one.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;

struct KvPackageFile {
    QString file;     // as the manifest names it, relative to its folder
    QString path;     // where it is: the manifest's folder joined with file
    QString sha256;   // lower-case hexadecimal, as the manifest gives it
    uint32_t address = 0;  // fonts only: where the printer keeps it
};

struct KvPackage {
    QString name;
    QString version;
    QStringList models;
    bool hasImage = false;
    KvPackageFile image;
    QList<KvPackageFile> fonts;
    QString versionAtLeast;  // empty: no lower bound
    bool verifyFonts = false;
    QString identificationPattern;  // empty: words of the identification
    QString notes;
};

// The manifest's text, its folder for the files' paths and the name that
// complaints begin with. Refuses (false with the reason) an unknown format
// or key, a missing or mistyped field, a package without files, a path that
// is absolute or climbs out with "..", a SHA-256 that is not 64 hex digits,
// a font address that is not a 32-bit number, and a pattern that is no
// regular expression with the groups "model" and "version". Reads no file.
bool kvParsePackage(const QByteArray& json, const QString& folder, const QString& source, KvPackage* package,
                    QString* error);
// Reads the manifest at path, parses it and checks every file it names:
// there, a regular file inside the manifest's folder (no link out of it),
// with the SHA-256 the manifest gives.
bool kvReadPackage(const QString& path, KvPackage* package, QString* error);

// What `package make` is given: the files by their paths, which must lie in
// the manifest's folder or below it.
struct KvPackageDraft {
    QString name;  // empty: the first model and the version
    QString version;
    QStringList models;
    QString image;  // empty: none
    QList<QPair<uint32_t, QString>> fonts;  // address, path
};

// Writes a manifest for the draft at manifestPath, every file's SHA-256
// computed here and the manifest checked as kvParsePackage() checks one;
// false with the reason (and no manifest written) for a draft that makes
// no package.
bool kvMakePackage(const KvPackageDraft& draft, const QString& manifestPath, QString* error);

// A version that compares: any leading letters, then dotted numbers
// ("V2.10.1", "2.0"). *order is negative, zero or positive as a is older,
// the same or newer than b, missing parts counting as 0; false when either
// does not compare (the two are then only equal or different).
bool kvCompareVersions(const QString& a, const QString& b, int* order);

// What a printer says it is, as this package reads its identification.
struct KvPrinterIdentity {
    QString model;    // one of the package's models; empty: none of them
    QString version;  // empty: no version found
};

// With the package's pattern, its "model" and "version" groups (a model
// counts only when it is one of the package's). Otherwise the text's words:
// the model is a word equal to one of the models, the version a word equal
// to the package's version, else the first word that compares as a version.
// A "PaketSize:" marker (and the size after it) is never either.
KvPrinterIdentity kvIdentifyPrinter(const KvPackage& package, const QString& identification);

enum class KvPackageStep {
    Write,             // the printer gets the package
    Unchanged,         // already runs its version: nothing to write
    RefusedModel,      // not one of its models
    RefusedRequires,   // older than the version the package needs
    RefusedDowngrade,  // newer than the package
};

struct KvPackageOptions {
    bool force = false;       // write even when the version is there already
    bool allowOlder = false;  // write over a newer version
};

struct KvPackagePlan {
    KvPackageStep step = KvPackageStep::Write;
    KvPrinterIdentity identity;
    QString reason;  // for every step but Write, the words for the operator
};

// What applying the package to a printer that identified itself so does.
KvPackagePlan kvPlanPackage(const KvPackage& package, const QString& identification, const KvPackageOptions& options);

// Whether a printer that said `before` came back from the image's restart
// saying `after`: the package's version on the same model. Otherwise why
// not, in the operator's words ("the printer restarted with V2.1.7: it did
// not take the image").
KvApplyConfirmation kvConfirmPackage(const KvPackage& package, const QString& before, const QString& after);

// How a package is applied, beside the package itself.
struct KvApplySettings {
    KvPackageOptions options;
    bool checkOnly = false;    // say what an apply would do; write nothing
    bool verifyFonts = false;  // read the fonts back even where the package does not ask
    uint32_t restartTimeoutMs = 60000;
};

// The engine's request parts of an apply of the package: its image as the
// update's file, its fonts as the font list, and the judgements.
void kvPackageRequest(const KvPackage& package, const KvApplySettings& settings, KvOperationRequest* request);
