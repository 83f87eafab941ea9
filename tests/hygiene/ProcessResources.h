#pragma once
// What this process holds right now: open descriptors (/proc/self/fd),
// threads (/proc/self/task) and heap bytes in use, for tests that repeat an
// action many times and then demand that nothing stayed behind.

#include <cstddef>
#include <string>

struct ProcessResources {
    int descriptors = 0;
    int threads = 0;
    std::size_t heapBytes = 0;

    static ProcessResources now();
    std::string describe() const;
};

// Threads the code under test started and let go leave a moment
// after they have signalled that they are done, and nothing announces their
// very end; this waits, up to limitMs, until at most `threads` remain.
// Returns the last count seen.
int waitForThreadCount(int threads, int limitMs);

// A pseudo-terminal whose master this object holds; the slave path is what
// the serial and USB channels open.
class TestPty {
public:
    TestPty();
    ~TestPty();
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    bool isValid() const { return master >= 0; }
    const std::string& slavePath() const { return path; }
    // Discards whatever the channel wrote, so the line never fills up.
    void drain();
    // The far end goes away: the slave sees a hang-up.
    void closeMaster();

private:
    int master = -1;
    std::string path;
};
