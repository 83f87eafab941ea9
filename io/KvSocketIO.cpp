/*
 * Supplies the answers of a socket without a backend and leads both bind overloads to bindImpl, so
 * that a platform class replaces binding in one place.
 */
#include "KvSocketIO.h"

bool KvSocketIO::bindImpl(const char*, uint16_t) { return false; }
bool KvSocketIO::bind(const char* addr, uint16_t port) { return bindImpl(addr, port); }

bool KvSocketIO::bind(const wchar_t* addr, uint16_t port)
{
    // Keeps the narrowed address alive until bindImpl returns; a null address stays null.
    KvNarrowText narrow(addr);
    return bindImpl(narrow.c_str(), port);
}

bool KvSocketIO::setLinger(bool, uint16_t) { return false; }
bool KvSocketIO::setReuseAddress(bool) { return false; }
bool KvSocketIO::setSendBufferSize(int) { return false; }
bool KvSocketIO::setReceiveBufferSize(int) { return false; }
bool KvSocketIO::setReceiveTimeout(int) { return false; }
bool KvSocketIO::setSendTimeout(int) { return false; }

// Answers false without writing the output address.
bool KvSocketIO::parseAddress(const char*, uint32_t*) const { return false; }
int KvSocketIO::wakeupCreationError() const { return 0; }
int KvSocketIO::newDatagramSocket() { return -1; }
int KvSocketIO::lastSocketError() const { return 0; }
