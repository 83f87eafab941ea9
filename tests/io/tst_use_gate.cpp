// The "last user closes" gate under contention: no use may hold a handle
// that a retire has already handed back to be closed, and a handle adopted
// while a retire is still under way is neither closed nor lost.

#include "KvUseGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Widens the window between a use's two loads, where a whole retire used to
// fit in.
struct YieldBetweenLoads {
    static void betweenLoads() { std::this_thread::yield(); }
};

using StressedGate = KvUseGate<int, YieldBetweenLoads>;
constexpr int kNone = -1;

}  // namespace

TEST(UseGate, NoUseHoldsAHandleThatRetireHandedBack)
{
    // Handles are 1, 2, 3, ...; once retire hands one back, it and every
    // smaller one count as closed.
    StressedGate gate(kNone);
    std::atomic<int> closedThrough{0};
    std::atomic<bool> stop{false};
    std::atomic<long> usesTaken{0};
    std::atomic<long> usesOfClosedHandles{0};
    const auto user = [&](unsigned seed) {
        std::minstd_rand pauses(seed);
        while (!stop.load()) {
            int handle = kNone;
            {
                StressedGate::Use use(gate);
                handle = use.handle();
                if (handle != kNone) {
                    ++usesTaken;
                    // Still inside the use: the handle must not be closed
                    // under it, however long the use lasts.
                    for (int look = 0; look < 4; ++look) {
                        std::this_thread::yield();
                        if (closedThrough.load() >= handle) {
                            ++usesOfClosedHandles;
                            break;
                        }
                    }
                }
            }
            // Turned away, a user comes back a little later, at varying
            // moments, so that some arrive just as a retire finds no use.
            // Coming back at once, the uses could keep the count from
            // ever reaching zero.
            if (handle == kNone)
                for (int pause = static_cast<int>(pauses() % 16); pause > 0 && !stop.load(); --pause)
                    std::this_thread::yield();
        }
    };
    std::vector<std::thread> users;
    for (unsigned seed = 1; seed <= 2; ++seed)
        users.emplace_back(user, seed);

    constexpr int kCycles = 20000;
    for (int handle = 1; handle <= kCycles; ++handle) {
        gate.adopt(handle);
        // Retired only once the users are at it, so every retire races them.
        const long usesBefore = usesTaken.load();
        for (int wait = 0; wait < 10000 && usesTaken.load() == usesBefore; ++wait)
            std::this_thread::yield();
        const int retired = gate.retire([] {});
        EXPECT_EQ(retired, handle);
        closedThrough.store(retired);
    }
    stop.store(true);
    for (std::thread& t : users)
        t.join();

    EXPECT_EQ(usesOfClosedHandles.load(), 0) << "of " << usesTaken.load() << " uses";
    EXPECT_GT(usesTaken.load(), 0) << "the uses never met an open handle";
}

TEST(UseGate, AdoptWaitsForARetireUnderWay)
{
    // Left to leak if the retire never returns, so that a hung thread does
    // not take the test binary down with it.
    auto* gate = new KvUseGate<int>(kNone);
    gate->adopt(1);
    auto held = std::make_unique<KvUseGate<int>::Use>(*gate);
    ASSERT_EQ(held->handle(), 1);

    // The retire marks the handle closing, wakes, then waits for the use.
    std::promise<void> woken;
    std::future<void> retireWoke = woken.get_future();
    std::future<int> retired = std::async(std::launch::async, [gate, &woken] {
        return gate->retire([&woken] { woken.set_value(); });
    });
    ASSERT_EQ(retireWoke.wait_for(10s), std::future_status::ready);

    // A new handle arrives while the old one is still being retired.
    std::future<void> adopted = std::async(std::launch::async, [gate] { gate->adopt(2); });
    // Give an adopt that does not wait the chance to replace the handle now.
    adopted.wait_for(200ms);
    held.reset();

    if (retired.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the retire never ended after its last use";
        std::quick_exit(1);
    }
    EXPECT_EQ(retired.get(), 1) << "the retire must hand back the old handle, not the adopted one";
    ASSERT_EQ(adopted.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(gate->handle(), 2);
    EXPECT_FALSE(gate->isClosing());
    delete gate;
}
