#pragma once
// The request model both fronts build from: every default, time-out and
// command code a request carries, and the one function that turns the
// operator's protocol choices into the protocol record. The window and
// corvane-cli differ only in where the choices come from.

#include "KvRecords.h"

#include <cstdint>

// The printer's UDP port when an address names none.
constexpr uint16_t kvDefaultPrinterPort = 5100;
// How long one send may take, in milliseconds.
constexpr uint32_t kvSendTimeoutMs = 60000;
// Attempts per exchange.
constexpr uint32_t kvDefaultRetries = 20;
// Packets per window: the count keeps the reply time-out within 32 bits.
constexpr uint32_t kvMostWindowPackets = 65535;
constexpr uint32_t kvDefaultPacketSize = 256;

// Command codes of the requests.
constexpr uint16_t kvReadCommand = 0x2C;
constexpr uint16_t kvFontCommand = 0x2D;
constexpr uint16_t kvUpdateDataCommand = 0x2E;
constexpr uint16_t kvUpdateControlCommand = 0x2F;

// What the operator chose for the protocol.
struct KvProtocolChoices {
    bool afHead = false;  // the AF head instead of FF
    uint32_t packetSize = kvDefaultPacketSize;
    uint32_t windowCount = 1;
    uint32_t retries = kvDefaultRetries;
    uint32_t replyTimeoutMs = 0;  // 0: the window's formula
    int32_t updateBaudrate = 0;   // serial only
    KvPortType portType = PortNone;
};

// The protocol record for those choices: sizes clamped as the engine
// expects them, the send time-out, and check bytes verified on the byte
// links (serial, USB) but not on UDP, which guards its datagrams itself.
KvProtoParameters kvProtocolRecord(const KvProtocolChoices& choices);

// The update request for an image file, with the update's command codes.
KvUpdateProgramParameters kvUpdateRequest(const QString& filename);
