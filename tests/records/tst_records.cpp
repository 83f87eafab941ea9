/*
 * Pins down the rules of the plain records and of the number parser: struct layout, text copied
 * into fixed char fields, the window arithmetic, lookup of registered types by name, and
 * C-notation numbers with an upper limit. The tests build their own inputs and hand nothing to
 * each other; the type registration alone lasts for the whole process.
 */
#include "KvNumberText.h"
#include "KvRecords.h"

#include <gtest/gtest.h>

#include <QMetaType>

#include <cstring>
#include <limits>

TEST(Records, PortRecordIsPlainAndCopiedWhole)
{
    // A member that manages its own memory, such as a QString, would stop the build here, since
    // byte-wise copies would then share or leak that memory.
    static_assert(std::is_trivially_copyable<KvIOPortConfiguration>::value, "byte copy");
    static_assert(std::is_trivially_copyable<KvProtoParameters>::value, "byte copy");
    static_assert(std::is_trivially_copyable<KvReadFlashParameters>::value, "byte copy");
    EXPECT_EQ(sizeof(KvIOPortConfiguration::name), 300u);
    EXPECT_EQ(sizeof(KvIOPortConfiguration::com_name), 420u);
    EXPECT_EQ(sizeof(KvIOPortConfiguration::net_ip), 304u);
    EXPECT_EQ(sizeof(KvIOPortConfiguration::usb_path), 2716u);
    EXPECT_EQ(PortCom, 1);
    EXPECT_EQ(PortUsb, 4);
    EXPECT_EQ(PortNet, 16);
}

TEST(Records, TextThatFitsIsCopiedWithItsTerminator)
{
    KvIOPortConfiguration port;
    // Nonzero filling makes the last-byte check mean something: "ttyUSB0" and its NUL take 8 of
    // the 420 bytes, and the copy has to clear the other 412.
    std::memset(&port, 0x5A, sizeof port);
    ASSERT_TRUE(kvSetField(port.com_name, QString("ttyUSB0")));
    EXPECT_STREQ(port.com_name, "ttyUSB0");
    EXPECT_EQ(port.com_name[sizeof port.com_name - 1], 0) << "rest of the field is cleared";

    // The longest text that fits: 303 characters and the NUL fill all 304 bytes.
    const QByteArray exact(sizeof port.net_ip - 1, 'x');
    ASSERT_TRUE(kvSetField(port.net_ip, exact));
    EXPECT_EQ(QByteArray(port.net_ip), exact);
}

TEST(Records, TextLongerThanItsFieldIsRefusedNotCut)
{
    KvIOPortConfiguration port;
    std::memset(&port, 0, sizeof port);
    struct Case {
        char* field;
        std::size_t capacity;
    } cases[] = {
        {port.name, sizeof port.name},
        {port.com_name, sizeof port.com_name},
        {port.net_ip, sizeof port.net_ip},
        {port.usb_path, sizeof port.usb_path},
    };
    for (const Case& c : cases) {
        // As long as the field itself, so one too many: 300 characters in the 300-byte name leave
        // no room for the NUL.
        const QByteArray tooLong(static_cast<int>(c.capacity), 'p');
        EXPECT_FALSE(kvCopyTextToField(c.field, c.capacity, tooLong));
        EXPECT_EQ(c.field[0], 0) << "a refused text leaves the field empty";
    }
    // An embedded NUL would also shorten the text silently.
    EXPECT_FALSE(kvSetField(port.usb_path, QByteArray("/dev/usb/lp0\0x", 14)));
}

TEST(Records, WindowRules)
{
    // Both results follow (count * size / 256 + 10) * 100: one packet of 256 gives 11 * 100, four
    // of 1024 give 26 * 100.
    EXPECT_EQ(kvWindowReceiveTimeout(1, 256), 1100u);
    EXPECT_EQ(kvWindowReceiveTimeout(4, 1024), (16u + 10u) * 100u);
    // Sizes are held within 256 to 65535. The -5 wraps to 4294967291 as unsigned and so ends at
    // the upper bound, not the lower.
    struct {
        uint32_t in, out;
    } sizes[] = {{100, 256}, {70000, 65535}, {static_cast<uint32_t>(-5), 65535}, {256, 256},
                 {65535, 65535}, {0, 256}};
    for (const auto& c : sizes)
        EXPECT_EQ(kvClampPacketSize(c.in), c.out) << c.in;
    EXPECT_EQ(kvClampPacketCount(0), 1u);
    EXPECT_EQ(kvClampPacketCount(7), 7u);
}

TEST(Records, RegisteredUnderTheirConnectionNames)
{
    kvRegisterMetaTypes();
    for (const char* name : {"KvIOPortConfiguration", "KvProtoParameters", "KvReadFlashParameters",
                             "KvUpdateProgramParameters", "QList<KvDownloadFontParameters>"})
        EXPECT_NE(QMetaType::type(name), 0) << name;

    KvUpdateProgramParameters update;
    update.ctrl_cmd = 0x2F;
    update.data_cmd = 0x2E;
    update.filename = "fw.bin";
    // The copy is made through the name alone, which shows that the name leads to this very type.
    // The caller owns what create() returns and must destroy it with the same id.
    const int id = QMetaType::type("KvUpdateProgramParameters");
    void* copy = QMetaType::create(id, &update);
    const auto* copied = static_cast<KvUpdateProgramParameters*>(copy);
    EXPECT_EQ(copied->ctrl_cmd, 0x2F);
    EXPECT_EQ(copied->data_cmd, 0x2E);
    EXPECT_EQ(copied->filename, QString("fw.bin"));
    QMetaType::destroy(id, copy);
}

TEST(NumberText, CNotationWithoutSignUpToTheLimit)
{
    constexpr uint64_t kAny = std::numeric_limits<uint64_t>::max();
    // The limit is inclusive: 255 passes a maximum of 255 and 256 does not. A leading zero means
    // octal, so "010" is 8 and "08" is refused; 18446744073709551616 is one more than 64 bits
    // hold.
    const struct {
        const char* text;
        uint64_t max;
        bool accepted;
        uint64_t value;
    } cases[] = {
        {"42", kAny, true, 42},
        {"0x1F", kAny, true, 31},
        {"010", kAny, true, 8},
        {"0", kAny, true, 0},
        {" 7\t", kAny, true, 7},
        {"18446744073709551615", kAny, true, kAny},
        {"255", 255, true, 255},
        {"0xFF", 255, true, 255},
        {"256", 255, false, 0},
        {"18446744073709551616", kAny, false, 0},
        {"08", kAny, false, 0},
        {"0x", kAny, false, 0},
        {"", kAny, false, 0},
        {"  ", kAny, false, 0},
        {"-1", kAny, false, 0},
        {"-0", kAny, false, 0},
        {"+5", kAny, false, 0},
        {" -5", kAny, false, 0},
        {"1 2", kAny, false, 0},
        {"5ms", kAny, false, 0},
        {"1.5", kAny, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker value that shows a refused text leaves the output as it was.
        uint64_t value = 12345;
        EXPECT_EQ(kvParseNumberText(QString::fromLatin1(c.text), c.max, &value), c.accepted);
        EXPECT_EQ(value, c.accepted ? c.value : 12345u);
    }
}
