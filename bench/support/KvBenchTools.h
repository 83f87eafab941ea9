#pragma once
// Where a benchmark finds the programs of this build (corvane-cli,
// corvane-printer-sim).

#include <string>

// CORVANE_TOOLS_DIR when that is set (scripts/bench.sh sets it), else this
// build tree's tools folder.
std::string kvBenchToolsDir();
// NAME in that folder.
std::string kvBenchToolPath(const std::string& name);
