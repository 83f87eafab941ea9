#pragma once
// Platform-neutral socket options and binding. Every operation returns false
// here; the platform twin implements them.

#include "KvThreadIO.h"

#include <cstdint>

class KvSocketIO : public virtual KvThreadIO {
public:
    virtual bool bindImpl(const char* addr, uint16_t port);
    virtual bool bind(const char* addr, uint16_t port);
    virtual bool bind(const wchar_t* addr, uint16_t port);
    virtual bool setLinger(bool on, uint16_t seconds);
    virtual bool setReuseAddress(bool on);
    virtual bool setSendBufferSize(int bytes);
    virtual bool setReceiveBufferSize(int bytes);
    virtual bool setReceiveTimeout(int ms);
    virtual bool setSendTimeout(int ms);
};
