/*
 * Takes counts of the process's descriptors, threads and heap bytes that a test can compare, and
 * runs a pseudo-terminal for it to talk to. A snapshot reads two /proc/self directories and then
 * the allocator; the thread wait polls the same task count. The terminal's master is non-blocking
 * from construction on, which draining relies on.
 */
#include "ProcessResources.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <thread>
#include <unistd.h>

// The sanitizers replace malloc; their own counter is the one that sees
// every allocation then.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZER_HEAP 1
#endif
#if defined(KV_SANITIZER_HEAP)
// Part of every sanitizer runtime; gcc ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// Returns -1 if the directory cannot be opened. Names with a leading dot are skipped: ".", "..",
// "0", "1", "2" count as 3.
int countEntries(const char* directory)
{
    DIR* dir = ::opendir(directory);
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count;
}

std::size_t heapInUse()
{
#if defined(KV_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace

ProcessResources ProcessResources::now()
{
    ProcessResources r;
    // The directory stream of the count is open while it counts, in both
    // snapshots alike.
    r.descriptors = countEntries("/proc/self/fd");
    r.threads = countEntries("/proc/self/task");
    // Read last, when both directory streams are closed and their buffers freed.
    r.heapBytes = heapInUse();
    return r;
}

std::string ProcessResources::describe() const
{
    char text[128];
    std::snprintf(text, sizeof text, "%d descriptors, %d threads, %zu heap bytes", descriptors, threads, heapBytes);
    return text;
}

// Counts at least once, even with a limit of 0; a failed count (-1) ends the wait at once.
int waitForThreadCount(int threads, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int seen = countEntries("/proc/self/task");
    while (seen > threads && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        seen = countEntries("/proc/self/task");
    }
    return seen;
}

TestPty::TestPty()
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::ptsname_r(master, name, sizeof name) != 0) {
        // Leaves master at -1 and path empty, so isValid() is false.
        closeMaster();
        return;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = name;
}

TestPty::~TestPty()
{
    closeMaster();
}

void TestPty::drain()
{
    char chunk[4096];
    // An empty line ends the loop with -1 instead of blocking.
    while (master >= 0 && ::read(master, chunk, sizeof chunk) > 0) {
    }
}

void TestPty::closeMaster()
{
    if (master >= 0)
        ::close(master);
    // Makes a second close, such as the destructor's, harmless to a descriptor that has since
    // reused the number.
    master = -1;
}
