#pragma once
// Files the operator chooses are kept relative to the executable's directory,
// so a tool folder can move as a whole, and are resolved just before use.

#include <QString>

// `path` relative to the directory of `base` (the executable's full path), or
// `path` unchanged when it lies on another drive or either text is empty.
QString toRelativePath(const QString& base, const QString& path, const QString& sep);

// A relative `path` resolved against the directory of `base`; a path with a
// drive or a leading separator is returned unchanged. An empty text when the
// leading ".." parts climb above the root of `base`.
QString toAbsolutePath(const QString& base, const QString& path, const QString& sep);

// Both of the above with the running executable as base and "/" as separator.
QString kvToRelativeToApplication(const QString& path);
// Backslashes are taken as separators first, so typed Windows paths resolve.
QString kvToAbsoluteFromApplication(const QString& path);
