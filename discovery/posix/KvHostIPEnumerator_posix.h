#pragma once
#include "KvHostIPEnumerator.h"

// Host addresses from getifaddrs(): IPv4 addresses of interfaces that are up
// and not loopback, in the kernel's interface order.
class KvHostIPEnumerator_posix : public KvHostIPEnumerator {
protected:
    std::vector<std::string> hostAddresses() override;
};
