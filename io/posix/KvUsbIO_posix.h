#pragma once
// Placeholder until the POSIX USB printer backend lands: never opens.
#include "KvUsbIO.h"

class KvUsbIO_posix : public KvUsbIO {
public:
    ~KvUsbIO_posix() override { shutdownThreads(); }
};
