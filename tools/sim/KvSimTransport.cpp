#include "KvSimTransport.h"

QString kvSimDottedAddress(uint32_t ip)
{
    return QString("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xFF).arg((ip >> 8) & 0xFF).arg(ip & 0xFF);
}
