// Package manifests as anyone may write them. Checks:
//  - any text is taken without harm, and a refused one says why after the
//    manifest's name;
//  - a package taken names at least one file, every file relative and
//    inside its folder with a SHA-256 of 64 lower-case hex digits, and at
//    least one model;
//  - a printer's identity as the package reads it names one of its models
//    or none, and the plan for it says why whenever it writes nothing;
//  - a restart is confirmed only on the package's version and same model,
//    and says why whenever it is not.
//
// Input: the manifest's bytes.
#include "KvPackage.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

// Qt 5.15's JSON reader leaks a little for each key given twice in one
// object; it is Qt's, and the manifest is refused or taken all the same.
// Qt is built without frame pointers: only the slow unwinder finds the
// reader's frame in a leak's stack.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

const QString kFolder = QStringLiteral("/fuzz/package");

void checkFile(const KvPackageFile& file)
{
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"));
    static const QRegularExpression climbs(QStringLiteral("(^|[/\\\\])\\.\\.([/\\\\]|$)"));
    if (!sha.match(file.sha256).hasMatch() || file.file.isEmpty() || climbs.match(file.file).hasMatch()
        || file.file.startsWith(QLatin1Char('/')) || file.path != kFolder + QLatin1Char('/') + file.file)
        std::abort();
}

void checkPlan(const KvPackage& package, const QString& identification)
{
    const KvPackagePlan plan = kvPlanPackage(package, identification, KvPackageOptions());
    if (!plan.identity.model.isEmpty() && !package.models.contains(plan.identity.model))
        std::abort();
    if ((plan.step == KvPackageStep::Write) != plan.reason.isEmpty())
        std::abort();
}

void checkConfirmation(const KvPackage& package, const QString& before, const QString& after)
{
    const KvApplyConfirmation confirmation = kvConfirmPackage(package, before, after);
    const KvPrinterIdentity now = kvIdentifyPrinter(package, after);
    if (confirmation.confirmed && (now.version != package.version || now.model.isEmpty()))
        std::abort();
    if (confirmation.confirmed != confirmation.reason.isEmpty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<int>(size));
    KvPackage package;
    QString error;
    if (!kvParsePackage(json, kFolder, QStringLiteral("fuzz.json"), &package, &error)) {
        if (!error.startsWith(QStringLiteral("fuzz.json: ")))
            std::abort();
        return 0;
    }
    if (package.models.isEmpty() || (!package.hasImage && package.fonts.isEmpty()))
        std::abort();
    if (package.hasImage)
        checkFile(package.image);
    for (const KvPackageFile& font : package.fonts)
        checkFile(font);
    // The manifest's own texts as identifications, and the models with versions.
    checkPlan(package, QString::fromUtf8(json));
    checkPlan(package, package.models.first() + QLatin1Char(' ') + package.version);
    checkPlan(package, package.models.last() + QStringLiteral(" V0.1 PaketSize:") + package.versionAtLeast);
    const QString model = package.models.first();
    checkConfirmation(package, model + QStringLiteral(" V0"), model + QLatin1Char(' ') + package.version);
    checkConfirmation(package, QString::fromUtf8(json), QString::fromUtf8(json));
    int order = 0;
    kvCompareVersions(package.version, package.versionAtLeast, &order);
    return 0;
}
