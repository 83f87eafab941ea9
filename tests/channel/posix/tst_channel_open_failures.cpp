// Opens that cannot give a working channel fail, with the reason, instead of
// reporting a channel that never receives or never closes: the system gives
// no wake-up pipe (descriptor limit) or no read thread (process limit).

#include "ChannelRigs.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// Runs in a death test's child: no thread may be started there. Root is
// exempt from the process limit, so the child gives up root first (and
// hands it the device). Reports what the open did and exits.
template <typename Kind>
[[noreturn]] void openWhereNoThreadStarts(ChannelPeer& peer)
{
    if (::geteuid() == 0) {
        const std::string device = peer.deviceName();
        if (!device.empty() && ::chown(device.c_str(), 65534, 65534) != 0)
            std::_Exit(2);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            std::_Exit(3);
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0)
        std::_Exit(4);
    typename Kind::Channel channel;
    const bool opened = Kind::open(channel, peer);
    std::fprintf(stderr, "opened=%d open=%d running=%d reason=%s\n", opened, channel.isOpen(),
                 channel.isReadThreadRunning(), channel.lastOpenError().c_str());
    std::_Exit(0);
}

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
    EXPECT_FALSE(channel->isReadThreadRunning());
    EXPECT_EQ(channel->lastOpenError(), std::strerror(EMFILE));
    channel->close();  // returns: nothing waits on a wake-up that cannot come
    channel.reset();
}

TYPED_TEST(OpenFailure, AChannelWhoseReadThreadCannotStartRefusesToOpen)
{
    std::unique_ptr<ChannelPeer> peer = TypeParam::makePeer();
    ASSERT_TRUE(peer->isReady()) << peer->why();
    EXPECT_EXIT(openWhereNoThreadStarts<TypeParam>(*peer), ::testing::ExitedWithCode(0),
                "opened=0 open=0 running=0 reason=the read thread could not be started: ");
}

}  // namespace
