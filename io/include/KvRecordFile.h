#pragma once
// Appending whole records (lines) to a file that several programs append to
// at once: the window and any number of corvane-cli runs share one
// operation log. Each append holds the file's lock while it looks at the
// end, writes and, should the write fall short, cuts the file back, so that
// no record lands on top of another and no half record stays behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Appends `size` bytes (a record with its own line end) to the file at
// `utf8Path`, creating the file when it is missing. A last line that an
// earlier writer left unfinished (a full disk, a crash) is ended first, so
// it cannot swallow this record. False, with the system's reason in *why,
// when the record could not be written whole; the file is then as it was.
// The lock may be held by another program for as long as it likes: a
// caller that cannot wait that long appends from a thread of its own and
// gives stillWanted, asked once the lock is held; when it says false the
// record is not written (false, *why untouched).
bool kvAppendRecord(const char* utf8Path, const char* record, std::size_t size, std::string* why,
                    const std::function<bool()>& stillWanted = nullptr);

// The file as kvAppendRecord reaches it: opened for reading and appending
// and locked against the other appenders for the object's life. The rules
// of an append live in kvAppendRecord; this holds the system calls, one
// implementation per platform (posix/ or win/).
class KvLockedRecordFile {
public:
    // Opens the file, creating it, and waits for its lock.
    explicit KvLockedRecordFile(const char* utf8Path);
    ~KvLockedRecordFile();
    KvLockedRecordFile(const KvLockedRecordFile&) = delete;
    KvLockedRecordFile& operator=(const KvLockedRecordFile&) = delete;

    bool isLocked() const { return locked; }
    // False for a folder, a pipe or a device, and when it cannot be told.
    bool isRegular();
    bool size(uint64_t* bytes);
    bool byteAt(uint64_t offset, char* byte);
    // Writes every byte at the end, going on after short writes.
    bool append(const char* bytes, std::size_t count);
    bool truncate(uint64_t bytes);
    // The system's words for the last call that failed.
    std::string errorText() const;

private:
    intptr_t handle = -1;  // a descriptor, or a HANDLE
    bool locked = false;
    unsigned long lastError = 0;
};
