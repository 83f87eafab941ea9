#pragma once
// Appending whole records (lines) to a file that several programs append to
// at once: the window and any number of corvane-cli runs share one
// operation log. Each append holds the file's lock while it looks at the
// end, writes and, should the write fall short, cuts the file back, so that
// no record lands on top of another and no half record stays behind.
//
// Implemented by the platform's backend (posix/ or win/).

#include <cstddef>
#include <string>

// Appends `size` bytes (a record with its own line end) to the file at
// `utf8Path`, creating the file when it is missing. A last line that an
// earlier writer left unfinished (a full disk, a crash) is ended first, so
// it cannot swallow this record. False, with the system's reason in *why,
// when the record could not be written whole; the file is then as it was.
bool kvAppendRecord(const char* utf8Path, const char* record, std::size_t size, std::string* why);
