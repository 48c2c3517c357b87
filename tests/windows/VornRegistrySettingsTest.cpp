/*
 * Checks the Windows settings store against the registry values it writes: defaults when the key
 * is missing, each setter's round trip with the registry type it leaves, proxy records with
 * non-ASCII text and a scrambled password, the download folder's wide text, concurrent download
 * ids and the autostart Run entry. rawValue reads a value's type and exact bytes behind
 * VornSettings' back, and rawText turns those bytes into a wide string, so the assertions see what
 * was stored and not only what the library reads back. The fixture's TempHome gives each test a
 * registry of its own.
 */
#include "base/VornText.h"
#include "storage/VornAutoStart.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"
#include "tests/support/TempDir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

// The settings store of the Windows edition: HKEY_CURRENT_USER "Software\Ostrel" (each test has a
// registry of its own through TempHome).

namespace {

// type stays REG_NONE when the key or value is missing, which lets a test tell an absent value
// from an empty one.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// The value as stored, without the NUL that RegGetValueW would add to a text.
RawValue rawValue(const wchar_t* key, const wchar_t* name) {
    RawValue value;
    HKEY opened = nullptr;
    // A missing key answers REG_NONE with no bytes rather than failing here; callers assert on the
    // type.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    // The first query passes a null buffer and only learns the size; the second one fills the
    // buffer.
    if (RegQueryValueExW(opened, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        RegQueryValueExW(opened, name, nullptr, &value.type, value.bytes.data(), &size);
        // Trimmed again to the count the second query reports, in case it is smaller than the
        // first.
        value.bytes.resize(size);
    } else {
        // Reset so that a failed query reads as an absent value, whatever it left in type.
        value.type = REG_NONE;
    }
    RegCloseKey(opened);
    return value;
}

// The stored text without its terminating NUL: the program writes a setting's text without one, but
// wine's registry adds it (Windows' keeps the bytes as given).
std::wstring rawText(const RawValue& value) {
    // The byte count is halved, so an odd trailing byte is dropped; for example, 14 bytes give 7
    // wide characters.
    std::wstring text(reinterpret_cast<const wchar_t*>(value.bytes.data()),
                      value.bytes.size() / sizeof(wchar_t));
    // Only one trailing NUL is removed, which is enough for the comparison to hold on either
    // registry.
    if (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// Holds only the TempHome, whose lifetime bounds every registry write a test makes.
class RegistrySettings : public ::testing::Test {
protected:
    TempHome m_home;
};

// Reads before any write: the value is absent and the getters answer their built-in defaults, such
// as 8 connections and SOCKS 5.
TEST_F(RegistrySettings, DefaultsWithoutTheKey) {
    EXPECT_EQ(rawValue(L"Software\\Ostrel", L"MaxConnections").type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(VornSettings::MaxConnections(), 8);
    EXPECT_EQ(VornSettings::SocksVersion(), 5);
    EXPECT_EQ(VornSettings::BandWidthLimit(), 0);
    EXPECT_TRUE(VornSettings::CategoryFolders());
    EXPECT_TRUE(VornSettings::AppAutoStart());
    EXPECT_FALSE(VornProxyRecord::Read(1).enabled);
}

// Moves every setting away from its default, reads each one back, then checks one flag's raw
// registry form.
TEST_F(RegistrySettings, EverySettingRoundTripsWithItsRegistryType) {
    ASSERT_TRUE(VornSettings::SetMaxConnections(16));
    ASSERT_TRUE(VornSettings::SetBandWidthLimit(512));
    ASSERT_TRUE(VornSettings::SetConnectionsAtOnce(false));
    ASSERT_TRUE(VornSettings::SetCompletionDialog(false));
    ASSERT_TRUE(VornSettings::SetCategoryFolders(false));
    ASSERT_TRUE(VornSettings::SetSocksVersion(4));
    // The autostart flag is written through WriteFlag12 with its named index rather than a setter
    // of its own.
    ASSERT_TRUE(VornSettings::WriteFlag12(VornSettings::APP_AUTO_START, false));
    EXPECT_EQ(VornSettings::MaxConnections(), 16);
    EXPECT_EQ(VornSettings::BandWidthLimit(), 512);
    EXPECT_FALSE(VornSettings::ConnectionsAtOnce());
    EXPECT_FALSE(VornSettings::CompletionDialog());
    EXPECT_FALSE(VornSettings::CategoryFolders());
    EXPECT_EQ(VornSettings::SocksVersion(), 4);
    EXPECT_FALSE(VornSettings::AppAutoStart());
    // Integers are DWORDs; a 1/2 flag stores 2 for off.
    const RawValue categories = rawValue(L"Software\\Ostrel", L"CategoryFolders");
    ASSERT_EQ(categories.type, static_cast<DWORD>(REG_DWORD));
    // The DWORD is read straight from the stored bytes; 2 is the off value of the 1/2 flag
    // convention.
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(categories.bytes.data()), 2u);
}

TEST_F(RegistrySettings, ProxyRecordsKeepNonAsciiTextAndScrambleThePassword) {
    struct Case {
        int32_t protocol;
        const wchar_t* prefix;
        VornProxyRecord record;
    };
    // Each protocol has its own value prefix. Two records are enabled with non-ASCII host, user
    // and password; the third is disabled with empty credentials, which skips the password check
    // below.
    const Case cases[] = {
        {1, L"HTTP", {VornProxyRecord::TYPE_HTTP, true, "proxy.例え.jp", 3128, "jürgen", "pässwörd ✓"}},
        {2, L"HTTPS", {VornProxyRecord::TYPE_SOCKS, true, "127.0.0.1", 1080, "Ωmega", "密码"}},
        {3, L"FTP", {VornProxyRecord::TYPE_HTTP, false, "ftp-proxy", 21, "", ""}},
    };
    for (const Case& c : cases) {
        // All writes come before any read, so a record that overwrote another protocol's values
        // would show up as a mismatch.
        ASSERT_TRUE(VornProxyRecord::Write(c.protocol, c.record)) << c.protocol;
    }
    for (const Case& c : cases) {
        const VornProxyRecord read = VornProxyRecord::Read(c.protocol);
        EXPECT_EQ(read.proxyType, c.record.proxyType) << c.protocol;
        EXPECT_EQ(read.enabled, c.record.enabled) << c.protocol;
        EXPECT_EQ(read.address, c.record.address) << c.protocol;
        EXPECT_EQ(read.port, c.record.port) << c.protocol;
        EXPECT_EQ(read.userName, c.record.userName) << c.protocol;
        EXPECT_EQ(read.password, c.record.password) << c.protocol;
        // Texts are REG_SZ in UTF-16, stored with twice their length in bytes and no terminating NUL.
        const std::wstring prefix = c.prefix;
        // A value name is the protocol's prefix plus a fixed suffix, for example
        // HTTP_ProxyAddress.
        const RawValue address = rawValue(L"Software\\Ostrel", (prefix + L"_ProxyAddress").c_str());
        EXPECT_EQ(address.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(rawText(address), vornUtf8ToWide(c.record.address));
        if (!c.record.password.empty()) {
            const RawValue password = rawValue(L"Software\\Ostrel", (prefix + L"_PassWord").c_str());
            // Both non-empty passwords are stored as 172 wide characters, and the plain text does
            // not appear in them.
            EXPECT_EQ(rawText(password).size(), 172u);
            EXPECT_EQ(rawText(password).find(vornUtf8ToWide(c.record.password)), std::wstring::npos);
        }
    }
}

TEST_F(RegistrySettings, TheDownloadFolderKeepsNonAsciiNames) {
    for (const std::wstring& folder :
         {std::wstring(L"C:\\Downloads\\n\u00e9w"), std::wstring(L"D:\\\u4e0b\u8f7d\\\u03a9 \u2713"),
          std::wstring(L"E:\\J\u00fcrgen")}) {
        // The UTF-8 label is used only in failure messages.
        const std::string label = vornWideToUtf8(folder);
        ASSERT_TRUE(VornSettings::SetDownloadFolder(folder)) << label;
        // Checked raw as well as through the getter, so the stored text itself is shown to be the
        // path in UTF-16, not just something that reads back the same.
        EXPECT_EQ(rawText(rawValue(L"Software\\Ostrel", L"DownloadFolder")), folder) << label;
        EXPECT_EQ(VornSettings::DownloadFolder().wstring(), folder) << label;
    }
}

// Four threads take 25 ids each. A set of 100 distinct ids with a smallest of 1 and a largest of
// 100 must be exactly 1 through 100: no id repeats and none is skipped.
TEST_F(RegistrySettings, NextDownloadIdNeverRepeatsUnderConcurrentCallers) {
    std::vector<std::vector<int32_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& ids : taken) {
        threads.emplace_back([&ids] {
            for (int i = 0; i < 25; ++i)
                ids.push_back(VornSettings::NextDownloadId());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<int32_t> all;
    for (const auto& ids : taken)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 100);
}

TEST_F(RegistrySettings, RunEntryFollowsTheSetting) {
    const wchar_t* run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::filesystem::path program = L"C:\\Program Files\\Brellin Ü\\brellin.exe";
    // Turning autostart on writes a REG_SZ value under the current user's Run key and sets the
    // AppAutoStart setting.
    VornSettings::SetAutoStart(true, program);
    const RawValue entry = rawValue(run, L"Ostrel");
    ASSERT_EQ(entry.type, static_cast<DWORD>(REG_SZ));
    // Unquoted.
    EXPECT_EQ(rawText(entry), L"C:\\Program Files\\Brellin Ü\\brellin.exe -autostart");
    EXPECT_TRUE(VornSettings::AppAutoStart());
    VornSettings::SetAutoStart(false, program);
    // Turning it off removes the value entirely rather than emptying it, so rawValue reports
    // REG_NONE.
    EXPECT_EQ(rawValue(run, L"Ostrel").type, static_cast<DWORD>(REG_NONE));
    EXPECT_FALSE(VornSettings::AppAutoStart());
    // ProgramPath still answers a non-empty path after the entry is gone.
    EXPECT_FALSE(VornAutoStart::ProgramPath().empty());
}

} // namespace
