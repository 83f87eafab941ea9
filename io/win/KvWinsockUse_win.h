#pragma once
// Winsock started for as long as the object lives, for code that may run
// while no socket holds it (name lookups, a program's own sockets). The
// clean-up is matched to a successful start only: another user's start-up
// stays intact.

#include "KvWindows_win.h"

class KvWinsockUse {
public:
    KvWinsockUse()
    {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~KvWinsockUse()
    {
        if (started)
            WSACleanup();
    }
    KvWinsockUse(const KvWinsockUse&) = delete;
    KvWinsockUse& operator=(const KvWinsockUse&) = delete;
    bool isStarted() const { return started; }

private:
    bool started = false;
};
