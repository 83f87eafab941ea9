// Opens that cannot give a working channel fail, with the reason, instead of
// reporting a channel whose waits could never be woken: the system gives no
// wake-up pipe (descriptor limit).

#include "ChannelRigs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Lowers the descriptor limit to the lowest free descriptor, so that the
// next pipe or socket fails with EMFILE, and restores it when it goes.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        active = lowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    bool isActive() const { return active; }

private:
    rlimit saved{};
    bool active = false;
};

template <typename Kind>
class OpenFailure : public ::testing::Test {};

using ChannelKinds = ::testing::Types<UdpKind, ComKind, UsbKind>;
TYPED_TEST_SUITE(OpenFailure, ChannelKinds, KindNames);

TYPED_TEST(OpenFailure, AChannelWithoutItsWakeUpRefusesToOpen)
{
    std::unique_ptr<ChannelPeer> peer = TypeParam::makePeer();
    ASSERT_TRUE(peer->isReady()) << peer->why();
    std::unique_ptr<typename TypeParam::Channel> channel;
    {
        NoFreeDescriptors limit;
        ASSERT_TRUE(limit.isActive());
        channel.reset(new typename TypeParam::Channel);
    }
    EXPECT_FALSE(TypeParam::open(*channel, *peer));
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(channel->lastOpenError(), std::strerror(EMFILE));
    channel->close();  // returns: nothing waits on a wake-up that cannot come
    channel.reset();
}

}  // namespace
