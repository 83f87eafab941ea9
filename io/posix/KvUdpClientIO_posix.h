#pragma once
// Placeholder until the POSIX UDP backend lands: never opens.
#include "KvUdpClientIO.h"

class KvUdpClientIO_posix : public KvUdpClientIO {
public:
    ~KvUdpClientIO_posix() override { shutdownThreads(); }
};
