#include "KvSystemSockets.h"

#include <cstring>

bool kvStartSystemSockets()
{
    return true;  // sockets need no start-up here
}

std::string kvSystemErrorText(unsigned long code)
{
    return std::strerror(static_cast<int>(code));
}
