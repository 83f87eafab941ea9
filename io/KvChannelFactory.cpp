/*
 * Makes the platform's channel object for a requested kind and hands its ownership to the caller.
 */
#include "KvChannelFactory.h"

#include "KvPlatformIO.h"

std::unique_ptr<KvIO> kvMakeChannel(KvChannelKind kind)
{
    switch (kind) {
    case KvChannelKind::Serial:
        return std::make_unique<KvPlatformComIO>();
    case KvChannelKind::Usb:
        return std::make_unique<KvPlatformUsbIO>();
    case KvChannelKind::Udp:
        return std::make_unique<KvPlatformUdpClientIO>();
    }
    // Reached when kind matches none of the cases, so callers must expect a null pointer.
    return nullptr;
}

std::unique_ptr<KvUdpClientIO> kvMakeUdpChannel()
{
    return std::make_unique<KvPlatformUdpClientIO>();
}
