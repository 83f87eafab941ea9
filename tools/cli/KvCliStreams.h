#pragma once
// Standard output carries only corvane-cli's results (the dump, search
// replies, ports, JSON lines). The channel threads print their diagnostics
// to descriptor 1, which would cut into a dump or a JSON stream, so the
// results get a descriptor of their own and descriptor 1 is pointed at
// standard error.

#include <cstdio>

// Called once, before any thread starts. The stream on what standard output
// was; stdout itself when the descriptors cannot be rearranged.
std::FILE* kvCliTakeResultsStream();
