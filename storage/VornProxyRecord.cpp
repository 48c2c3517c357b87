/*
 * Keeps one proxy setup per protocol as six settings whose names start with the protocol prefix,
 * such as "HTTPS_ProxyPort". Read assembles a record from separate typed reads, each falling back
 * to its default. Write checks the password length, scrambles the password and stores all six
 * values with one VornSettingsFile write. Prefix maps the protocol number to the name stem that
 * both of them use.
 */
#include "storage/VornProxyRecord.h"

#include "base/VornHashScramble.h"
#include "storage/VornSettings.h"

VornProxyRecord VornProxyRecord::Read(int32_t protocol) {
    const std::string name = Prefix(protocol);
    VornProxyRecord record;
    // Only a stored 1 counts as enabled, and Write always stores 0 or 1.
    record.enabled = VornSettings::ReadFlag01(name + "_IsActive") ? 1 : 0;
    record.proxyType = VornSettings::ReadInteger(name + "_ProxyType", TYPE_HTTP);
    record.address = VornSettings::ReadText(name + "_ProxyAddress", "");
    // Only the low 16 bits of the stored integer are kept. For example, 70000 reads as port 4464.
    record.port = static_cast<uint16_t>(VornSettings::ReadInteger(name + "_ProxyPort", 0) & 0xFFFF);
    record.userName = VornSettings::ReadText(name + "_UserName", "");
    record.password = vornUnscramble(VornSettings::ReadText(name + "_PassWord", ""));
    return record;
}

bool VornProxyRecord::Write(int32_t protocol, const VornProxyRecord& record) {
    // A password the scrambled block cannot hold would be stored as empty: keep the old record instead.
    if (record.password.size() > VORN_SCRAMBLE_MAX_PASSWORD)
        return false;
    const std::string name = Prefix(protocol);
    // All six values go through one call, so they are written under one settings lock in one file
    // rewrite. Any non-zero enabled value is stored as 1.
    return VornSettings::File().Write({
        {name + "_IsActive", record.enabled != 0 ? 1 : 0},
        {name + "_ProxyType", record.proxyType},
        {name + "_ProxyAddress", record.address},
        {name + "_ProxyPort", static_cast<int32_t>(record.port)},
        {name + "_UserName", record.userName},
        {name + "_PassWord", vornScramble(record.password)},
    });
}

// The same numbers as the URL kinds used for credentials. Every other number shares one prefix, so
// all such protocols share one record.
std::string VornProxyRecord::Prefix(int32_t protocol) {
    switch (protocol) {
    case 1:
        return "HTTP";
    case 2:
        return "HTTPS";
    case 3:
        return "FTP";
    default:
        return "UNKOWN";
    }
}
