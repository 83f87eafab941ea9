/*
 * Turns an IPv4 endpoint into text, top byte first.
 */
#include "KvSimTransport.h"

QString kvSimEndpointText(uint32_t ip, uint16_t port)
{
    return QString("%1.%2.%3.%4:%5")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF)
        .arg(port);
}
