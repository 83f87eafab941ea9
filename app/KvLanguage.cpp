#include "KvLanguage.h"

#include "KvConfigLocation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

namespace {

const char kChinese[] = "zh_CN";
const char kEnglish[] = "en";

}  // namespace

QString kvChosenLanguage(const QString& setting, const QLocale& system, bool* unknown)
{
    const QString chosen = setting.trimmed();
    if (unknown)
        *unknown = !chosen.isEmpty() && chosen != QLatin1String("system") && chosen != QLatin1String(kEnglish)
                   && chosen != QLatin1String(kChinese);
    if (chosen == QLatin1String(kEnglish) || chosen == QLatin1String(kChinese))
        return chosen;
    return system.language() == QLocale::Chinese ? QString::fromLatin1(kChinese) : QString::fromLatin1(kEnglish);
}

QString kvLanguageSetting()
{
    const QSettings settings(kvApplicationConfigReadFilePath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Language"), QStringLiteral("system")).toString();
}

bool kvInstallLanguage(QCoreApplication& app, const QString& language)
{
    // The catalogue lives in a static library: its resource is registered
    // by hand.
    Q_INIT_RESOURCE(translations);
    if (language != QLatin1String(kChinese))
        return true;
    auto* own = new QTranslator(&app);
    if (!own->load(QStringLiteral(":/translations/zh_CN.qm"))) {
        delete own;
        return false;
    }
    app.installTranslator(own);
    // The standard buttons and file dialogs' own texts; the system may not
    // carry them (Debian's qttranslations5-l10n does), which costs nothing.
    auto* toolkit = new QTranslator(&app);
    if (toolkit->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(toolkit);
    else
        delete toolkit;
    return true;
}
