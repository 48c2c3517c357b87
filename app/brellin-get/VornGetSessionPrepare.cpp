// Before the engines start: where the file goes, the database row of the download (found again, made
// afresh or restarted), its work folder's lock, and the request the options ask for.
#include "app/brellin-get/VornGetSession.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetUrlList.h"
#include "app/brellin-get/VornGetWorkFiles.h"
#include "base/VornKnownFolders.h"
#include "base/VornMime.h"
#include "base/VornText.h"
#include "base/VornUrl.h"
#include "storage/VornDatabase.h"
#include "storage/VornSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace {

const char* const kCategories[] = {CATEGORY_VIDEO,    CATEGORY_AUDIO,       CATEGORY_COMPRESSED,
                                   CATEGORY_DOCUMENT, CATEGORY_APPLICATION, CATEGORY_MISC};

std::wstring WithSeparator(const std::filesystem::path& path) {
    std::wstring text = vornUtf8ToWide(path.string());
    if (text.empty() || text.back() != L'/') {
        text += L'/';
    }
    return text;
}

std::wstring Quoted(const std::wstring& text) {
    return L"'" + text + L"'";
}

// Whether a file can be made and written in the folder: found out before the first request, not after
// the whole file has been fetched.
bool CanWriteInto(const std::filesystem::path& folder, std::string& reason) {
    std::string probe = (folder / ".brellin-probe-XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = std::system_category().message(errno);
        return false;
    }
    const bool written = ::write(fd, "x", 1) == 1;
    if (!written) {
        reason = std::system_category().message(errno);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return written;
}

std::string HeaderName(const std::string& line) {
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// A header line of the user's replaces the record's lines of that name.
void SetHeader(std::vector<std::string>& lines, const std::string& line) {
    const std::string name = HeaderName(line);
    std::erase_if(lines, [&name](const std::string& existing) { return HeaderName(existing) == name; });
    lines.push_back(line);
}

bool HasHeader(const std::vector<std::string>& lines, const std::string& name) {
    return std::any_of(lines.begin(), lines.end(),
                       [&name](const std::string& line) { return HeaderName(line) == name; });
}

} // namespace

std::string VornGetSession::LinkType() const {
    if (!m_audioUrl.empty()) {
        return "media";
    }
    return VornGetUrlList::IsPlaylist(m_url, m_options.hls) ? "hls" : "normal";
}

bool VornGetSession::Refuse(int status, const std::string& message) {
    m_outcome.status = status;
    m_outcome.message = message;
    return false;
}

bool VornGetSession::Prepare() {
    bool created = false;
    if (m_storedId > 0) {
        m_record = m_database.LoadRecord(m_storedId);
        if (m_database.ColumnText(m_storedId, "id").empty()) {
            return Refuse(VornGetExitStatus::kUsage, "there is no stored download with id " +
                                                         std::to_string(m_storedId) + " (see --list)");
        }
        m_url = m_record.url.GivenText();
        m_audioUrl = m_record.secondUrl.GivenText();
        m_view.id = m_storedId;
        m_view.url = m_url;
        if (vornWideToUtf8(m_database.ColumnText(m_storedId, "status")) == VornDatabase::kStatusComplete) {
            m_outcome.path = vornWideToUtf8(m_database.FolderPath(m_storedId) + m_record.fileName);
            m_outcome.nothingToDo = true;
            return Refuse(VornGetExitStatus::kComplete, "download " + std::to_string(m_storedId) +
                                                            " is complete already: " + m_outcome.path);
        }
        if (!UseStoredDestination(m_database.FolderPath(m_storedId))) {
            return false;
        }
        m_resume = true;
    } else if (!ChooseDestination()) {
        return false;
    } else if (!FindStored()) {
        if (!CreateStored()) {
            return false;
        }
        created = true;
    }
    if (!LockWorkFolder()) {
        return false;
    }
    if (!created) {
        ApplyRequestOptions(true);
    }
    StoreCredentials();
    const int32_t connections = m_options.connections > 0              ? m_options.connections
                                : m_resume && m_record.connections > 0 ? m_record.connections
                                                                       : VornSettings::MaxConnections();
    const int64_t limit = m_options.limitKbps ? *m_options.limitKbps : m_record.bandwidthLimit;
    m_record.connections = static_cast<uint8_t>(connections);
    m_record.bandwidthLimit = limit;
    m_database.SetColumn(m_record.id, "connections", std::to_wstring(connections));
    m_database.SetColumn(m_record.id, "bandwidthlimit", std::to_wstring(limit));
    m_database.MarkStarted(m_record.id);
    m_view.folder = vornWideToUtf8(m_destination);
    m_view.name = vornWideToUtf8(m_record.fileName);
    return true;
}

bool VornGetSession::ChooseDestination() {
    std::string reason;
    const bool custom = !m_options.outputFolder.empty() || !m_options.outputName.empty();
    if (!custom) {
        m_destination = WithSeparator(VornKnownFolders::DownloadsFolder());
        if (!CanWriteInto(vornWideToUtf8(m_destination), reason)) {
            return Refuse(VornGetExitStatus::kFile,
                          "cannot write into the folder " + vornWideToUtf8(m_destination) + ": " + reason);
        }
        m_categories = VornSettings::CategoryFolders();
        return true;
    }
    // -O without -o saves into the current folder, as wget -O does.
    const std::string given = m_options.outputFolder.empty() ? std::string(".") : m_options.outputFolder;
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::absolute(given, failure);
    std::filesystem::create_directories(folder, failure);
    if (!std::filesystem::is_directory(folder, failure)) {
        return Refuse(VornGetExitStatus::kFile, "cannot use the folder " + given);
    }
    if (!CanWriteInto(folder, reason)) {
        return Refuse(VornGetExitStatus::kFile, "cannot write into the folder " + given + ": " + reason);
    }
    m_customFolder = true;
    m_categories = false;
    m_destination = WithSeparator(std::filesystem::canonical(folder, failure));
    return true;
}

// A stored download goes back where it was meant to go: below the Downloads folder's category folders
// when it was started without a folder of its own, else into its folder as it stands.
bool VornGetSession::UseStoredDestination(const std::wstring& stored) {
    const std::wstring downloads = WithSeparator(VornKnownFolders::DownloadsFolder());
    m_destination = downloads;
    m_categories = VornSettings::CategoryFolders();
    if (stored.empty() || stored == downloads) {
        return true;
    }
    for (const char* category : kCategories) {
        if (stored == downloads + vornUtf8ToWide(category) + L"/") {
            return true;
        }
    }
    std::string reason;
    const std::filesystem::path folder = vornWideToUtf8(stored);
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (!CanWriteInto(folder, reason)) {
        return Refuse(VornGetExitStatus::kFile,
                      "cannot write into the folder " + folder.string() + ": " + reason);
    }
    m_destination = stored;
    m_customFolder = true;
    m_categories = false;
    return true;
}

bool VornGetSession::SameDestination(const std::wstring& stored) const {
    if (stored == m_destination) {
        return true;
    }
    // Once the name is known the engine stores the category folder it saves into, so a download
    // stopped after that is found below the folder the user gave.
    if (m_customFolder || !stored.starts_with(m_destination)) {
        return false;
    }
    const std::wstring rest = stored.substr(m_destination.size());
    return std::any_of(std::begin(kCategories), std::end(kCategories),
                       [&rest](const char* category) { return rest == vornUtf8ToWide(category) + L"/"; });
}

bool VornGetSession::FindStored() {
    const VornUrl given(m_url);
    // A password given in the URL goes to the scrambled site credentials, never into the stored URL.
    if (!given.Password().empty()) {
        m_urlUser = vornPercentDecodeBytes(given.User());
        m_urlPassword = vornPercentDecodeBytes(given.Password());
    }
    const std::string urlText = vornUrlWithoutPassword(given.GivenText());
    const std::string audioText = m_audioUrl.empty() ? std::string() : vornUrlWithoutPassword(m_audioUrl);
    const std::string linkType = LinkType();
    for (const VornListRow& row : m_database.ListDownloads("all", "incomplete", "id desc")) {
        VornDownloadRecord stored = m_database.LoadRecord(row.id);
        // A plain download of a playlist file and its HLS download are two downloads.
        if (stored.url.GivenText() == urlText && stored.secondUrl.GivenText() == audioText &&
            stored.linkType == linkType && SameDestination(m_database.FolderPath(row.id))) {
            m_record = stored;
            m_resume = true;
            m_restart = m_options.restart;
            m_view.id = m_record.id;
            return true;
        }
    }
    return false;
}

bool VornGetSession::CreateStored() {
    const std::string urlText = vornUrlWithoutPassword(VornUrl(m_url).GivenText());
    const std::string audioText = m_audioUrl.empty() ? std::string() : vornUrlWithoutPassword(m_audioUrl);
    const int32_t id = m_database.NextDownloadId();
    m_record =
        VornDownloadRecord(id, urlText, audioText, static_cast<uint8_t>(VornSettings::MaxConnections()),
                           VornSettings::BandWidthLimit(), LinkType());
    m_view.id = id;
    if (!m_options.outputName.empty()) {
        m_record.fileName = vornUtf8ToWide(m_options.outputName);
    } else if (IsPair()) {
        // Both engines of a pair must agree on the name of the file they mux into.
        m_record.fileName = m_record.DerivedFileName();
    }
    ApplyRequestOptions(false);
    if (!m_database.AddDownload(m_record)) {
        // Going on would update another download's row and work folder.
        return Refuse(VornGetExitStatus::kFile, "cannot store the download in " + m_database.Path().string());
    }
    // The folder is stored at once, so an interrupted download is found again by URL and folder.
    m_database.SetColumn(id, "folderpath", Quoted(m_destination));
    return true;
}

bool VornGetSession::LockWorkFolder() {
    const std::filesystem::path folder = VornKnownFolders::WorkFolder(m_record.id);
    m_workFolder = WithSeparator(folder);
    if (!m_workLock.TryLock(folder)) {
        return Refuse(VornGetExitStatus::kFailed, "download " + std::to_string(m_record.id) +
                                                      " is running in another process (its work folder " +
                                                      folder.string() + " is in use)");
    }
    if (m_restart) {
        // The stored download goes, with everything it fetched; the row stays for the fresh start.
        VornGetWorkFiles::Remove(folder, true);
        m_resume = false;
        m_database.SetColumn(m_record.id, "filesize", L"0");
        m_database.SetColumn(m_record.id, "errortext", L"''");
    }
    // Without its work folder's table there is nothing to resume: the engine starts afresh on its own.
    std::error_code ignored;
    m_resume = m_resume && !std::filesystem::is_empty(folder, ignored);
    if (!m_resume && !m_options.outputName.empty() && !IsPair()) {
        const std::filesystem::path target = vornWideToUtf8(m_destination) + m_options.outputName;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ignored))) {
            return Refuse(VornGetExitStatus::kFile,
                          target.string() + " exists already; brellin-get never overwrites a file");
        }
    }
    return true;
}

void VornGetSession::ApplyRequestOptions(bool stored) {
    bool changed = false;
    for (const std::string& line : m_options.headers) {
        SetHeader(m_record.requestHeaders, line);
        changed = true;
    }
    if (m_options.referer) {
        m_record.referrer = *m_options.referer;
        SetHeader(m_record.requestHeaders, "Referer: " + *m_options.referer);
        changed = true;
    }
    if (m_context.postBody) {
        m_record.method = "POST";
        m_record.postData = *m_context.postBody;
        if (!HasHeader(m_record.requestHeaders, "content-type")) {
            m_record.requestHeaders.push_back("Content-Type: application/x-www-form-urlencoded");
        }
        SetHeader(m_record.requestHeaders, "Content-Length: " + std::to_string(m_record.postData.size()));
        changed = true;
    }
    if (m_options.userAgent) {
        m_record.userAgent = *m_options.userAgent;
        if (stored) {
            m_database.SetColumn(m_record.id, "useragent", Quoted(vornUtf8ToWide(m_record.userAgent)));
        }
    }
    if (stored && changed) {
        m_database.UpdateRequest(m_record);
        if (m_context.postBody) {
            m_database.SetColumn(m_record.id, "method", L"'POST'");
        }
    }
}

void VornGetSession::StoreCredentials() {
    // Kept in the site credentials, scrambled, so that a later --resume of the download finds them.
    if (m_context.user) {
        m_database.SaveCredentials(m_record, m_context.user->first, m_context.user->second);
    } else if (!m_urlPassword.empty()) {
        m_database.SaveCredentials(m_record, m_urlUser, m_urlPassword);
    }
}
