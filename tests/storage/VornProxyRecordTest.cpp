/*
 * Checks VornProxyRecord, which keeps one proxy per protocol number in the settings under names
 * built from a protocol prefix. The static Write stores a record's fields and scrambles the
 * password so it never appears in the file as typed. The static Read turns the stored values back
 * into a record, falling back to off and empty fields.
 */
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

class ProxyRecords : public ::testing::Test {
protected:
    // Gives each test a fresh home folder, so no stored proxy survives from one test to the next.
    TempHome m_home;
};

// Protocols 1 to 3 map to HTTP, HTTPS and FTP. Every other number, zero and negatives included,
// gets the same fallback prefix.
TEST_F(ProxyRecords, PrefixesByProtocolNumber) {
    struct Case {
        int32_t protocol;
        const char* prefix;
    } cases[] = {{1, "HTTP"}, {2, "HTTPS"}, {3, "FTP"}, {0, "UNKOWN"}, {4, "UNKOWN"}, {-1, "UNKOWN"}};
    for (const Case& c : cases) {
        EXPECT_EQ(VornProxyRecord::Prefix(c.protocol), c.prefix) << c.protocol;
    }
}

TEST_F(ProxyRecords, MissingRecordsAreOffWithEmptyFields) {
    for (int32_t protocol : {1, 2, 3}) {
        // A protocol with nothing stored reads as disabled, with the HTTP type, port 0 and empty
        // strings.
        VornProxyRecord record = VornProxyRecord::Read(protocol);
        EXPECT_EQ(record.enabled, 0);
        EXPECT_EQ(record.proxyType, VornProxyRecord::TYPE_HTTP);
        EXPECT_EQ(record.address, "");
        EXPECT_EQ(record.port, 0);
        EXPECT_EQ(record.userName, "");
        EXPECT_EQ(record.password, "");
    }
}

TEST_F(ProxyRecords, RoundTripWithTheStoredPasswordScrambled) {
    VornProxyRecord written;
    written.proxyType = VornProxyRecord::TYPE_SOCKS;
    written.enabled = 1;
    written.address = "proxy.example";
    written.port = 1080;
    written.userName = "ann";
    // Quotes, a semicolon and a percent sign check that scrambling survives characters the
    // settings format has to escape.
    written.password = "s3cret'\"; %";
    ASSERT_TRUE(VornProxyRecord::Write(2, written));

    VornProxyRecord read = VornProxyRecord::Read(2);
    EXPECT_EQ(read.proxyType, written.proxyType);
    EXPECT_EQ(read.enabled, 1);
    EXPECT_EQ(read.address, written.address);
    EXPECT_EQ(read.port, written.port);
    EXPECT_EQ(read.userName, written.userName);
    EXPECT_EQ(read.password, written.password);

    // Setting names join the protocol prefix and the field name. For this password the stored
    // value is 172 characters long, and the typed text appears nowhere in the file.
    std::string stored = VornSettings::ReadText("HTTPS_PassWord", "");
    EXPECT_EQ(stored.size(), 172u);
    EXPECT_EQ(readWholeFile(VornSettings::File().Path()).find("s3cret"), std::string::npos);
    // The enabled field is the protocol's own activation flag, and other protocols stay untouched.
    EXPECT_TRUE(VornSettings::ReadFlag01("HTTPS_IsActive"));
    EXPECT_EQ(VornProxyRecord::Read(1).address, "");
}

// Read applies its own rules to hand-written values. A stored 2 is not taken as the activation
// flag and reads as off. The port keeps only its low 16 bits, so 0x12345 becomes 0x2345. The type
// is taken as stored even when negative, and a password that cannot be unscrambled reads as empty.
TEST_F(ProxyRecords, StoredValuesAreReadByTheirRules) {
    VornSettings::WriteInteger("FTP_IsActive", 2);
    VornSettings::WriteInteger("FTP_ProxyPort", 0x12345);
    VornSettings::WriteInteger("FTP_ProxyType", -7);
    VornSettings::WriteText("FTP_PassWord", " not base64");
    VornProxyRecord record = VornProxyRecord::Read(3);
    EXPECT_EQ(record.enabled, 0);
    EXPECT_EQ(record.port, 0x2345);
    EXPECT_EQ(record.proxyType, -7);
    EXPECT_EQ(record.password, "");
}

// Writing with enabled 0 clears only the activation flag; the address and port stay stored.
TEST_F(ProxyRecords, TurningARecordOffKeepsItsFields) {
    VornProxyRecord record;
    record.enabled = 1;
    record.address = "proxy.lan";
    record.port = 3128;
    ASSERT_TRUE(VornProxyRecord::Write(1, record));
    record.enabled = 0;
    ASSERT_TRUE(VornProxyRecord::Write(1, record));
    VornProxyRecord read = VornProxyRecord::Read(1);
    EXPECT_EQ(read.enabled, 0);
    EXPECT_FALSE(VornSettings::ReadFlag01("HTTP_IsActive"));
    EXPECT_EQ(read.address, "proxy.lan");
    EXPECT_EQ(read.port, 3128);
}

// A 101-character password cannot be scrambled, so Write fails before storing anything. The
// address from the failed call is not stored either, and the earlier record reads back whole.
TEST_F(ProxyRecords, APasswordTooLongToScrambleKeepsTheStoredRecord) {
    VornProxyRecord record;
    record.enabled = 1;
    record.address = "proxy.lan";
    record.password = "short";
    ASSERT_TRUE(VornProxyRecord::Write(1, record));
    record.address = "other.lan";
    record.password = std::string(101, 'x');
    EXPECT_FALSE(VornProxyRecord::Write(1, record));
    VornProxyRecord read = VornProxyRecord::Read(1);
    EXPECT_EQ(read.address, "proxy.lan");
    EXPECT_EQ(read.password, "short");
}

} // namespace
