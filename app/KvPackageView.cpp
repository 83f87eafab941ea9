/*
 * Turns a package into text for display, and lets the user pick a manifest file and reads the
 * package it names. The two methods share no state: a caller passes what choose() hands out to
 * description().
 */
#include "KvPackageView.h"

#include "KvNumberText.h"

#include <QFileDialog>
#include <QStringList>

QString KvPackageView::description(const KvPackage& package)
{
    QStringList lines;
    lines << tr("Name: %1").arg(package.name) << tr("Version: %1").arg(package.version)
          << tr("Models: %1").arg(package.models.join(QStringLiteral(", ")));
    if (!package.versionAtLeast.isEmpty())
        lines << tr("Requires at least: %1").arg(package.versionAtLeast);
    // A hash is long: it goes on a line of its own, under its file.
    const auto file = [&lines](const QString& what, const KvPackageFile& named) {
        // Two list entries, so the final join puts the hash on its own line.
        lines << what << tr("    SHA-256: %1").arg(named.sha256);
    };
    if (package.hasImage)
        file(tr("Image: %1").arg(package.image.file), package.image);
    for (const KvPackageFile& font : package.fonts)
        file(tr("Font at %1: %2").arg(kvAddressText(font.address), font.file), font);
    // With no fonts the setting has nothing to act on, so neither answer is shown.
    if (!package.fonts.isEmpty())
        lines << (package.verifyFonts ? tr("Fonts read back after writing: yes")
                                      : tr("Fonts read back after writing: no"));
    if (!package.identificationPattern.isEmpty())
        lines << tr("Identification pattern: %1").arg(package.identificationPattern);
    if (!package.notes.isEmpty())
        lines << tr("Notes: %1").arg(package.notes);
    return lines.join(QLatin1Char('\n'));
}

// False has two meanings, told apart by the refusal: empty when the dialog was cancelled, filled
// when the package could not be read.
bool KvPackageView::choose(QWidget* dialogParent, std::shared_ptr<const KvPackage>* package, QString* manifest,
                           QString* refusal)
{
    refusal->clear();
    const QString path = QFileDialog::getOpenFileName(dialogParent, tr("Select Package"), QString(),
                                                      tr("Package manifest (*.json);;All File(*.*)"));
    if (path.isEmpty())
        return false;
    // Read into a local first, so a refused file leaves the caller's package and manifest path as
    // they were.
    KvPackage read;
    QString why;
    // Every file's SHA-256 is checked here, before the package is shown.
    if (!kvReadPackage(path, &read, &why)) {
        *refusal = tr("Package Refused: %1").arg(why);
        return false;
    }
    *package = std::make_shared<const KvPackage>(std::move(read));
    *manifest = path;
    return true;
}
