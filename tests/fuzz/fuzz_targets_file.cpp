// Targets files as an operator or a script may write them (--targets).
// Checks:
//  - any text is taken without harm; a refused one says which line of the
//    file is wrong, a line that is there;
//  - every target taken has a name, and the line its kind and label make
//    reads back to the same target;
//  - the check for a printer named twice takes any list, and names two
//    targets that are there.
//
// Input: the file's bytes.
#include "KvTarget.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void checkReadBack(const KvTarget& target)
{
    if (target.name.isEmpty() || (target.kind == KvTargetKind::Net && target.netPort == 0))
        std::abort();
    KvTarget again;
    bool isTarget = false;
    QString error;
    if (!kvParseTargetLine(target.kindName() + QLatin1Char(' ') + target.label(), &again, &isTarget, &error)
        || !isTarget || !(again == target))
        std::abort();
}

void checkRefusal(const QByteArray& text, const QString& error)
{
    const QString prefix = QStringLiteral("fuzz.txt:");
    if (!error.startsWith(prefix))
        std::abort();
    bool isNumber = false;
    const int line = error.mid(prefix.size()).section(QLatin1Char(':'), 0, 0).toInt(&isNumber);
    if (!isNumber || line < 1 || line > text.count('\n') + 1)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QList<KvTarget> targets;
    QString error;
    if (!kvParseTargetsText(text, QStringLiteral("fuzz.txt"), &targets, &error)) {
        checkRefusal(text, error);
        return 0;
    }
    for (const KvTarget& target : targets)
        checkReadBack(target);
    QString repeated;
    if (kvFindRepeatedTarget(targets, &repeated) && (targets.size() < 2 || !repeated.contains(QLatin1String(" and "))))
        std::abort();
    return 0;
}
