#pragma once
// Placeholder until the POSIX serial backend lands: never opens.
#include "KvComIO.h"

class KvComIO_posix : public KvComIO {
public:
    ~KvComIO_posix() override { shutdownThreads(); }
};
