#pragma once
// Texts several parts of the window show alike.

#include <QString>

// A tooltip shows text that looks like markup as markup; a device's own
// strings are shown as they are.
QString kvPlainTooltip(const QString& text);

// The file dialogs' filter for images and fonts.
QString kvBinaryFileFilter();
