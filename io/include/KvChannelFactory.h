#pragma once
// The one place where a printer's channel is made: the engine names the kind
// of port, this picks the platform's channel for it. Nothing above io/ names
// a backend.

#include "KvIO.h"
#include "KvUdpClientIO.h"

#include <memory>

enum class KvChannelKind { Serial, Usb, Udp };

// A new, closed channel of that kind: a KvComIO, a KvUsbIO or a
// KvUdpClientIO of the platform.
std::unique_ptr<KvIO> kvMakeChannel(KvChannelKind kind);
// The platform's UDP channel as what it is, for a caller that uses its
// socket calls (a search that broadcasts and takes everybody's answers).
std::unique_ptr<KvUdpClientIO> kvMakeUdpChannel();
