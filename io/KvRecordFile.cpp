#include "KvRecordFile.h"

bool kvAppendRecord(const char* utf8Path, const char* record, std::size_t size, std::string* why,
                    const std::function<bool()>& stillWanted)
{
    KvLockedRecordFile file(utf8Path);
    if (!file.isLocked()) {
        *why = file.errorText();
        return false;
    }
    if (stillWanted && !stillWanted())
        return false;
    if (!file.isRegular()) {
        *why = "not a regular file";
        return false;
    }
    // The end is looked at and written to under the lock: no other
    // appender can move it in between.
    uint64_t end = 0;
    if (!file.size(&end)) {
        *why = file.errorText();
        return false;
    }
    std::string bytes;
    char last = '\n';
    if (end > 0 && file.byteAt(end - 1, &last) && last != '\n')
        bytes += '\n';
    bytes.append(record, size);
    if (file.append(bytes.data(), bytes.size()))
        return true;
    *why = file.errorText();
    // No half record may stay for the next one to be appended to.
    file.truncate(end);
    return false;
}
