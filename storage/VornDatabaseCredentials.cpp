// The stored site credentials of the download database (table auths).
#include "storage/VornDatabase.h"

#include "base/VornHashScramble.h"
#include "base/VornText.h"
#include "storage/VornStatement.h"

namespace {

std::string target(const VornDownloadRecord& record) {
    return vornToLower(record.url.Host());
}

} // namespace

std::string VornDatabase::ProtocolName(int32_t kind) {
    switch (kind) {
    case 1:
        return "http";
    case 2:
        return "https";
    case 3:
        return "ftp";
    default:
        return "unkown";
    }
}

bool VornDatabase::FindCredentials(const VornDownloadRecord& record, std::string& user,
                                   std::string& password) {
    VornStatement query = Prepare("select * from auths where protocol = ? and target=?");
    if (!query.Bind(ProtocolName(record.url.Kind())).Bind(target(record)).Next()) {
        return false;
    }
    user = query.Text(3);
    password = vornUnscramble(query.Text(4));
    return true;
}

bool VornDatabase::FindStoredCredentials(const std::filesystem::path& dataFolder, const VornUrl& url,
                                         std::string& user, std::string& password) {
    VornDatabase database;
    VornDownloadRecord probe;
    probe.url = url;
    return database.Open(dataFolder) && database.FindCredentials(probe, user, password);
}

bool VornDatabase::SaveCredentials(const VornDownloadRecord& record, const std::string& user,
                                   const std::string& password) {
    if (password.size() > VORN_SCRAMBLE_MAX_PASSWORD)
        return false;
    const std::string protocol = ProtocolName(record.url.Kind());
    const std::string host = target(record);
    const std::string scrambled = vornScramble(password);
    VornStatement existing = Prepare("select id from auths where protocol = ? and target=?");
    if (existing.Bind(protocol).Bind(host).Next()) {
        return Prepare("update auths set user=? , pass=? where id=?")
            .Bind(user)
            .Bind(scrambled)
            .Bind(existing.Integer(0))
            .Run();
    }
    return Prepare("insert into auths(target,protocol,user,pass) values(?,?,?,?)")
        .Bind(host)
        .Bind(protocol)
        .Bind(user)
        .Bind(scrambled)
        .Run();
}

std::vector<VornCredentialEntry> VornDatabase::ListCredentials() {
    std::vector<VornCredentialEntry> entries;
    VornStatement query = Prepare("select * from auths order by id");
    while (query.Next()) {
        entries.push_back(
            {static_cast<int32_t>(query.Integer(0)), query.Text(2), query.Text(1), query.Text(3), "XXXXXX"});
    }
    return entries;
}

std::vector<VornCredentialEntry> VornDatabase::DeleteCredentials(int32_t id) {
    Prepare("delete from auths where id=?").Bind(id).Run();
    return ListCredentials();
}
