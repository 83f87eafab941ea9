/*
 * Parses the package commands and runs them. The parser fills a request: make collects its options
 * into a draft and a manifest path, while check takes only the path. The run step writes the
 * manifest first when making, then for both commands reads it back and prints what it holds. Parse
 * errors travel as text through the error pointer, and a package that cannot be made or read ends
 * with the usage status, whereas unwritable results end with the failed one.
 */
#include "KvCliPackage.h"

#include "KvCliConsole.h"
#include "KvCliReport.h"
#include "KvCliRunner.h"
#include "KvNumberText.h"

#include <QFileInfo>

namespace {

// Returns false so that a caller can set the reason and leave in one statement; error must not be
// null.
bool fail(QString* error, const QString& message)
{
    *error = message;
    return false;
}

// The value after an option, or the complaint that there is none.
bool takeValue(const QStringList& args, int* i, QString* value, QString* error)
{
    // The index is left on the value itself, so the loop in parseMake() steps from there to the
    // next option.
    if (*i + 1 >= args.size())
        return fail(error, args.at(*i) + " needs a value");
    *value = args.at(++*i);
    return true;
}

bool setOnce(const QString& option, const QString& value, QString* field, QString* error)
{
    // Null means not given yet, which is why the fields have to start as default-constructed
    // strings. A value that is empty but not null already counts as given.
    if (!field->isNull())
        return fail(error, option + " given twice");
    *field = value;
    return true;
}

bool takeFont(const QStringList& args, int* i, KvPackageDraft* draft, QString* error)
{
    // Both values must exist: with "--font" at index 3, the list needs at least 6 entries, and the
    // index ends at 5.
    if (*i + 2 >= args.size())
        return fail(error, "--font needs an ADDRESS and a FILE");
    uint64_t address = 0;
    const QString text = args.at(*i + 1);
    // The upper limit keeps the value within 32 bits, so the cast below loses nothing.
    if (!kvParseNumberText(text, 0xFFFFFFFFu, &address))
        return fail(error, "--font: not an address from 0 to 4294967295: " + text);
    draft->fonts.append({static_cast<uint32_t>(address), args.at(*i + 2)});
    *i += 2;
    return true;
}

// One option of package make and its value(s), at args[*i].
bool takeMakeOption(const QStringList& args, int* i, KvCliRequest* request, QString* fields, QString* error)
{
    const QString& arg = args.at(*i);
    if (arg == "--font")
        return takeFont(args, i, &request->packageDraft, error);
    // The position in this list is the slot in fields, so its order must match the one parseMake()
    // reads back: "--image" is 2 and becomes the draft's image.
    static const QStringList once = {"--version", "--name", "--image", "-o"};
    const int field = once.indexOf(arg);
    // "--model" is missing from the list because it may be repeated; it passes here with field at
    // -1 and is appended below.
    if (field < 0 && arg != "--model")
        return fail(error, (arg.startsWith('-') ? "unknown option " : "unexpected argument ") + arg
                               + " of package make");
    QString value;
    if (!takeValue(args, i, &value, error))
        return false;
    if (field < 0) {
        request->packageDraft.models.append(value);
        return true;
    }
    return setOnce(arg, value, &fields[field], error);
}

bool parseMake(const QStringList& args, KvCliRequest* request, QString* error)
{
    // --version, --name, --image and -o, in that order.
    QString fields[4];
    // Indexes 0 to 2 hold the program, "package" and "make". The called function moves i past an
    // option's values.
    for (int i = 3; i < args.size(); ++i)
        if (!takeMakeOption(args, &i, request, fields, error))
            return false;
    KvPackageDraft& draft = request->packageDraft;
    draft.version = fields[0];
    draft.name = fields[1];
    draft.image = fields[2];
    request->manifest = fields[3];
    // Covers an option that was left out as well as one given an empty value. The name is the only
    // one of the four fields that may stay empty.
    if (draft.version.isEmpty())
        return fail(error, "package make needs --version V");
    if (draft.models.isEmpty())
        return fail(error, "package make needs at least one --model M");
    if (draft.image.isEmpty() && draft.fonts.isEmpty())
        return fail(error, "package make needs --image FILE or --font ADDRESS FILE");
    if (request->manifest.isEmpty())
        return fail(error, "package make needs -o MANIFEST");
    // Set only after every check has passed; the draft may already be partly filled when parsing
    // fails.
    request->command = KvCliCommand::PackageMake;
    return true;
}


// What package check shows: the package as the operator should see it
// before it is applied.
QString packageText(const KvPackage& package)
{
    QString text;
    // A manifest's texts are outside input: no control character of theirs
    // reaches the terminal.
    const auto line = [&text](const QString& key, const QString& value) {
        // Cleaned before the line feed is added, so a value cannot start a row of its own: notes
        // of "a", a line feed and "b" print as "notes: a?b".
        text += kvCliTextSafe(key + QStringLiteral(": ") + value) + QLatin1Char('\n');
    };
    line("name", package.name);
    line("version", package.version);
    line("models", package.models.join(QStringLiteral(", ")));
    if (!package.versionAtLeast.isEmpty())
        line("requires", package.versionAtLeast);
    if (package.hasImage)
        line("image", package.image.file + QStringLiteral(" sha256 ") + package.image.sha256);
    for (const KvPackageFile& font : package.fonts)
        line("font " + kvAddressText(font.address), font.file + QStringLiteral(" sha256 ") + font.sha256);
    if (!package.fonts.isEmpty())
        line("verify fonts", package.verifyFonts ? QStringLiteral("yes") : QStringLiteral("no"));
    if (!package.identificationPattern.isEmpty())
        line("identification pattern", package.identificationPattern);
    if (!package.notes.isEmpty())
        line("notes", package.notes);
    return text;
}

int packageFailed(const QString& why)
{
    // The reason may quote text from the manifest, so it is cleaned like the listing.
    std::fprintf(stderr, "corvane-cli: %s\n", kvCliEncode(kvCliTextSafe(why)).constData());
    return KvCliRunner::UsageError;
}

}  // namespace

bool kvCliIsPackageCommand(const QStringList& args)
{
    return args.size() > 1 && args.at(1) == QLatin1String("package");
}

KvCliParse kvCliParsePackageArguments(const QStringList& args, KvCliRequest* request, QString* error)
{
    // Help is looked for before anything else is checked, so "package make -h" shows it although
    // required options are absent.
    for (const QString& arg : args.mid(2))
        if (arg == "--help" || arg == "-h")
            return KvCliParse::Help;
    // value() yields an empty string when there is no third argument, which selects the "needs
    // make or check" message below.
    const QString action = args.value(2);
    if (action == "make")
        return parseMake(args, request, error) ? KvCliParse::Run : KvCliParse::UsageError;
    if (action == "check") {
        if (args.size() != 4) {
            *error = QStringLiteral("package check takes one MANIFEST");
            return KvCliParse::UsageError;
        }
        request->command = KvCliCommand::PackageCheck;
        request->manifest = args.at(3);
        return KvCliParse::Run;
    }
    *error = action.isEmpty() ? QStringLiteral("package needs make or check")
                              : "package make or package check, not package " + action;
    return KvCliParse::UsageError;
}

int kvCliRunPackageCommand(const KvCliRequest& request, std::FILE* results)
{
    KvPackage package;
    QString why;
    if (request.command == KvCliCommand::PackageMake) {
        if (!kvMakePackage(request.packageDraft, request.manifest, &why))
            return packageFailed(why);
    }
    // After a make this reads the manifest just written, so the text shown comes from the file and
    // not from the draft.
    if (!kvReadPackage(request.manifest, &package, &why))
        return packageFailed(why);
    QString text = packageText(package);
    if (request.command == KvCliCommand::PackageMake)
        text += kvCliTextSafe(QStringLiteral("written: ") + request.manifest) + QLatin1Char('\n');
    const QByteArray bytes = kvCliEncode(text);
    // fwrite may only fill the stream's buffer, so a failing write can first show up at the flush;
    // both must succeed.
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), results)
                             == static_cast<size_t>(bytes.size())
                         && std::fflush(results) == 0;
    return written ? KvCliRunner::Done : KvCliRunner::Failed;
}
