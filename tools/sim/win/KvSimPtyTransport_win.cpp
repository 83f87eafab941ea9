// Windows has no pseudo-terminals: the simulated serial port is POSIX-only.

#include "KvSimSerial.h"

std::unique_ptr<KvSimTransport> kvSimOpenPtyTransport(const KvSimSerialOptions&, KvSimLog&, QString* error)
{
    *error = "--pty: the simulated serial line needs a pseudo-terminal, which Windows does not have; "
             "use --udp, or run the simulator on Linux";
    return nullptr;
}
