/*
 * Turns the operator's protocol choices into a complete protocol record, and a file name into an
 * update request carrying the fixed command codes.
 */
#include "KvRequestDefaults.h"

#include <cstring>

namespace {

constexpr uint16_t kFfHead = 0xFEFF;
constexpr uint16_t kAfHead = 0xAEAF;

}  // namespace

KvProtoParameters kvProtocolRecord(const KvProtocolChoices& choices)
{
    KvProtoParameters proto;
    // The record has no member initializers, so this also clears the padding between its fields.
    std::memset(&proto, 0, sizeof proto);
    proto.baudrate = choices.updateBaudrate;
    proto.head = choices.afHead ? kAfHead : kFfHead;
    // Size and count are set before the time-out, which is computed from the clamped values: size
    // 100 and count 0 become 256 and 1, giving 1100 ms.
    proto.pktsize = kvClampPacketSize(choices.packetSize);
    proto.pktcount = kvClampPacketCount(choices.windowCount);
    proto.sendtimeout = kvSendTimeoutMs;
    proto.recvtimeout = choices.replyTimeoutMs != 0 ? choices.replyTimeoutMs
                                                    : kvWindowReceiveTimeout(proto.pktcount, proto.pktsize);
    proto.maxretry = choices.retries;
    proto.checksum = choices.portType == PortNet ? 0 : 1;
    return proto;
}

KvUpdateProgramParameters kvUpdateRequest(const QString& filename)
{
    KvUpdateProgramParameters update;
    update.ctrl_cmd = kvUpdateControlCommand;
    update.data_cmd = kvUpdateDataCommand;
    update.filename = filename;
    return update;
}
