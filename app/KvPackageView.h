#pragma once
// A firmware package as the window shows it before anything runs, and the
// manifest the operator chooses for the Program and Line tabs, read with
// every file's SHA-256 checked.

#include "KvPackage.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

class QWidget;

class KvPackageView {
    Q_DECLARE_TR_FUNCTIONS(KvPackageView)

public:
    // The package line by line: name, version, models, the version it needs,
    // each file with its SHA-256, whether fonts are read back, the
    // identification pattern and the notes, as `corvane-cli package check`
    // lists them.
    static QString description(const KvPackage& package);

    // Asks for a manifest and reads it. False when the operator chose none
    // (refusal empty) or the package was refused (refusal is the status
    // line's "Package Refused: ..."); on success *package holds it and
    // *manifest its path.
    static bool choose(QWidget* dialogParent, std::shared_ptr<const KvPackage>* package, QString* manifest,
                       QString* refusal);
};
