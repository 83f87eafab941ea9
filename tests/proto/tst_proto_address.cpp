// Network port opening from the address list's text: a printer name found by
// a search reaches that printer; an unknown name never becomes a broadcast.
#include "KvAddressResolver.h"
#include "ScriptedPrinter.h"
#include "WorkObject.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

KvIOPortConfiguration netPort(const char* address, uint16_t port)
{
    KvIOPortConfiguration record{};
    record.type = PortNet;
    kvSetField(record.net_ip, QByteArray(address));
    record.net_port = port;
    kvSetField(record.name, QString::asprintf("%s:%d", address, port));
    return record;
}

KvProtoParameters quickProto()
{
    KvProtoParameters proto{};
    proto.head = 0xFEFF;
    proto.pktcount = 1;
    proto.pktsize = 256;
    proto.sendtimeout = 1000;
    proto.recvtimeout = 300;
    proto.maxretry = 1;
    return proto;
}

}  // namespace

TEST(NetworkAddress, ATextThatResolvesToNothingFailsTheOpen)
{
    for (const char* text : {"no-such-printer.invalid", "1.2.3", "", "printer name with spaces"}) {
        WorkObject work;
        QStringList messages;
        QObject::connect(&work, &WorkObject::onMessage, [&](const QString& m) { messages << m; });
        const KvIOPortConfiguration port = netPort(text, 5100);
        work.doCommunicationTest(port, quickProto());
        EXPECT_EQ(messages.value(1), "Open Port Failed " + QString(port.name)) << text;
        EXPECT_EQ(messages.size(), 2) << text;
    }
}
