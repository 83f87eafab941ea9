#pragma once
// corvane-cli package make|check: a package's manifest written from its
// files, with every SHA-256 computed here, and a manifest checked and shown,
// so that nobody types a hash.
//
//   corvane-cli package make --version V --model M [--model M]...
//               [--image FILE] [--font ADDRESS FILE]... [--name NAME] -o MANIFEST
//   corvane-cli package check MANIFEST

#include "KvCliOptions.h"

#include <QStringList>

#include <cstdio>

// Whether the command line is a package command: "package" right after the
// program's name.
bool kvCliIsPackageCommand(const QStringList& args);
KvCliParse kvCliParsePackageArguments(const QStringList& args, KvCliRequest* request, QString* error);
// Makes or checks the package; the exit status (2 for a package that does
// not check, with the reason on standard error).
int kvCliRunPackageCommand(const KvCliRequest& request, std::FILE* results);
