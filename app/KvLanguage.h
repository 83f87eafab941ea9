#pragma once
// The window's language: English source texts, or the Simplified Chinese
// catalogue compiled into the program. The settings file's "Language" key
// chooses ("system", "en" or "zh_CN"); "system", a missing key or an unknown
// value follow the system's locale. The command line stays in English:
// scripts read it.

#include <QLocale>
#include <QString>

class QCoreApplication;

// "en" or "zh_CN" for a setting and the system's locale; *unknown is set
// when the setting names no language the program has.
QString kvChosenLanguage(const QString& setting, const QLocale& system, bool* unknown = nullptr);

// The "Language" value of the settings file the window reads.
QString kvLanguageSetting();

// Installs the catalogue of language in app (nothing for "en"), with Qt's
// own texts for its standard dialogs where the system has them; false when
// the catalogue could not be loaded.
bool kvInstallLanguage(QCoreApplication& app, const QString& language);
