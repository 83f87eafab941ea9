/*
 * Leads the narrow, wide and name-only opens to openComImpl; the versions of the operations here
 * do nothing and answer false.
 */
#include "KvComIO.h"

bool KvComIO::open(const char* name, int baudRate, int dataBits, int parity, int stopBits,
                   int flowControl)
{
    return openComImpl(name, baudRate, dataBits, parity, stopBits, flowControl);
}

bool KvComIO::open(const wchar_t* name, int baudRate, int dataBits, int parity, int stopBits,
                   int flowControl)
{
    // Must live until openComImpl returns, because c_str() points into it; a null name is passed
    // on as null.
    KvNarrowText narrow(name);
    return openComImpl(narrow.c_str(), baudRate, dataBits, parity, stopBits, flowControl);
}

bool KvComIO::openComImpl(const char*, int, int, int, int, int) { return false; }
bool KvComIO::setBaudRate(int) { return false; }
bool KvComIO::reservedSetting(int) { return false; }

bool KvComIO::openImpl(const char* name)
{
    return openComImpl(name, 9600, 8, ParityNone, OneStopBit, FlowNone);
}
