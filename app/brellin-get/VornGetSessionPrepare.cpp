// Before the engines start: where the file goes, the request and limits the options ask for, and the
// download session's claim of the download (found again, made afresh or restarted, and locked).
#include "app/brellin-get/VornGetSession.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetUrlList.h"
#include "base/VornKnownFolders.h"
#include "base/VornMime.h"
#include "base/VornText.h"
#include "base/VornUrl.h"
#include "engine/VornSharedLimit.h"
#include "session/VornDownloadSession.h"
#include "storage/VornDatabase.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace {

// The category folder names accepted directly below the Downloads folder. UseStoredDestination and
// SameDestination compare each one as Downloads folder + name + "/", so a stored folder matches
// only in exactly that form, with the trailing slash.
const char* const CATEGORIES[] = {CATEGORY_VIDEO,    CATEGORY_AUDIO,       CATEGORY_COMPRESSED,
                                  CATEGORY_DOCUMENT, CATEGORY_APPLICATION, CATEGORY_MISC};

// Converts the path to wide text ending in exactly one '/', so folders compare as plain strings
// and a file name can be appended directly. For example "/home/u/Downloads" becomes
// L"/home/u/Downloads/", and a path already ending in '/' is left as it is.
std::wstring withSeparator(const std::filesystem::path& path) {
    std::wstring text = vornUtf8ToWide(path.string());
    if (text.empty() || text.back() != L'/') {
        text += L'/';
    }
    return text;
}

// Whether a file can be made and written in the folder: found out before the first request, not after
// the whole file has been fetched.
bool probeFolder(const std::filesystem::path& folder, std::string& reason) {
    // mkostemp replaces the six X's in place with a unique suffix, which is why a writable copy is
    // passed through data(). O_CLOEXEC keeps the descriptor out of any child process.
    std::string probe = (folder / ".brellin-probe-XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = std::system_category().message(errno);
        return false;
    }
    // A byte is written as well as created, so a folder where creation works but writing fails is
    // refused too. errno is read here, before close and unlink can change it.
    const bool written = ::write(fd, "x", 1) == 1;
    if (!written) {
        reason = std::system_category().message(errno);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    // The probe file is closed and unlinked whatever the write gave; only the write's result is
    // answered.
    return written;
}

// The text before the first ':', lowercased, so "Content-Type: x" and "content-type:y" both give
// "content-type". A line without ':' gives the whole line, and nothing is trimmed: "Referer : x"
// gives "referer ", which does not match "referer".
std::string headerName(const std::string& line) {
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// A header line of the user's replaces the record's lines of that name.
void setHeader(std::vector<std::string>& lines, const std::string& line) {
    const std::string name = headerName(line);
    // Every earlier line of that name is removed, duplicates included, and the new one goes at the
    // end. So user lines applied in order keep only the last of each name.
    std::erase_if(lines, [&name](const std::string& existing) { return headerName(existing) == name; });
    lines.push_back(line);
}

// The match ignores case on the stored side only, so callers pass the name already lowercased, as
// "content-type" is.
bool hasHeader(const std::vector<std::string>& lines, const std::string& name) {
    return std::any_of(lines.begin(), lines.end(),
                       [&name](const std::string& line) { return headerName(line) == name; });
}

} // namespace

// "media" when a second (audio) URL is set, otherwise "hls" when IsPlaylist accepts the URL (--hls
// or a ".m3u8" path), else "normal". The new record built in Prepare takes this as its link type.
std::string VornGetSession::LinkType() const {
    if (!m_audioUrl.empty()) {
        return "media";
    }
    return VornGetUrlList::IsPlaylist(m_url, m_options.hls) ? "hls" : "normal";
}

// Records the exit status and message in m_outcome and answers false, so each step can end with
// `return Refuse(...)` and the failure passes straight up through Prepare.
bool VornGetSession::Refuse(int status, const std::string& message) {
    m_outcome.status = status;
    m_outcome.message = message;
    return false;
}

// Folders that passed a probe are remembered in m_context.writableFolders by their exact wide
// string, so the same folder is not probed again. A failed folder is not remembered and is probed
// on every call.
bool VornGetSession::CanWriteInto(const std::wstring& folder, std::string& reason) {
    if (m_context.writableFolders.count(folder) != 0) {
        return true;
    }
    if (!probeFolder(vornWideToUtf8(folder), reason)) {
        return false;
    }
    m_context.writableFolders.insert(folder);
    return true;
}

// The destination is settled before the claim because the claim's sameFolder, storedFolder and
// destination all read m_destination. A refusal anywhere returns false with m_outcome already
// filled by Refuse.
bool VornGetSession::Prepare() {
    VornSessionClaim claim;
    // A positive m_storedId is a --resume run: only the id is claimed, and the record comes from
    // the database.
    if (m_storedId > 0) {
        if (!PrepareStored()) {
            return false;
        }
        claim.storedId = m_storedId;
    } else {
        if (!ChooseDestination()) {
            return false;
        }
        const VornUrl given(m_url);
        // A password given in the URL goes to the scrambled site credentials, never into the stored URL.
        if (!given.Password().empty()) {
            // User and password are kept percent-decoded only when a password is written in the
            // URL. StoreCredentials prefers m_context.user over them.
            m_urlUser = vornPercentDecodeBytes(given.User());
            m_urlPassword = vornPercentDecodeBytes(given.Password());
        }
        // An empty audio URL stays empty rather than going through vornUrlWithoutPassword.
        const std::string audioText = m_audioUrl.empty() ? std::string() : vornUrlWithoutPassword(m_audioUrl);
        // The new record starts with id -1 and this run's connection count and bandwidth limit.
        // The claim's prepare callback may still change both through ApplyLimits.
        claim.record = VornDownloadRecord(-1, vornUrlWithoutPassword(given.GivenText()), audioText,
                                          static_cast<uint8_t>(m_context.maxConnections),
                                          m_context.bandwidthLimit, LinkType());
        if (!m_options.outputName.empty()) {
            claim.record.fileName = vornUtf8ToWide(m_options.outputName);
        }
        claim.findStored = true;
        claim.sameFolder = [this](const std::wstring& stored) { return SameDestination(stored); };
        // The folder is stored at once, so an interrupted download is found again by URL and folder.
        claim.storedFolder = m_destination;
        claim.restart = m_options.restart;
    }
    claim.destination = m_destination;
    claim.storeLimits = true;
    // Applies this run's headers, referrer, POST body, user agent and limits to whichever record
    // the claim settles on. The flag is handed to ApplyLimits, which keeps a stored record's
    // connection count when -c is not given.
    claim.prepare = [this](VornDownloadRecord& record, bool stored) {
        ApplyRequestOptions(record);
        ApplyLimits(record, stored);
    };
    VornSessionEnvironment environment;
    environment.database = &m_database;
    environment.target = m_slot.get();
    // The shared limit and thread pointer are copied into the callback rather than capturing this;
    // the shared_ptr copy shares ownership of the limit.
    std::shared_ptr<VornSharedLimit> shared = m_context.sharedLimit;
    VornIdleThreads* threads = m_context.threads;
    environment.configure = [shared, threads](VornEngineOptions& options) {
        options.sharedLimit = shared;
        options.threads = threads;
    };
    const VornGetProxy* rules = m_context.proxy;
    // Captures the proxy rules pointer, not the session. It answers false with For's error when no
    // choice can be made; otherwise it copies the proxy and both SOCKS fields.
    environment.proxyFor = [rules](int32_t kind, const std::string& host, VornSessionProxy& proxy,
                                   std::string& error) {
        VornGetProxyChoice choice;
        if (!rules->For(kind, host, choice, error)) {
            return false;
        }
        proxy.proxy = choice.proxy;
        proxy.socksSelector = choice.socksSelector;
        proxy.socksFallback = choice.socksFallback;
        return true;
    };
    m_session = std::make_unique<VornDownloadSession>(environment, this);
    // Only CREATED and FOUND go on; every other result ends in Refuse with its own exit status.
    switch (m_session->Claim(claim)) {
    case VornClaimResult::BUSY: {
        // The claimed session's Id is used here rather than m_storedId, which stays 0 for a
        // download found again by URL and folder.
        const std::filesystem::path folder = VornKnownFolders::WorkFolder(m_session->Id());
        return Refuse(VornGetExitStatus::EXIT_FAILED, "download " + std::to_string(m_session->Id()) +
                                                          " is running in another process (its work folder " +
                                                          folder.string() + " is in use)");
    }
    case VornClaimResult::MISSING:
        return Refuse(VornGetExitStatus::EXIT_USAGE,
                      "there is no stored download with id " + std::to_string(m_storedId) + " (see --list)");
    case VornClaimResult::COMPLETE:
        m_outcome.nothingToDo = true;
        return Refuse(VornGetExitStatus::EXIT_COMPLETE,
                      "download " + std::to_string(m_storedId) + " is complete already: " + m_outcome.path);
    case VornClaimResult::REFUSED:
        // Going on would update another download's row and work folder.
        return Refuse(VornGetExitStatus::EXIT_FILE,
                      "cannot store the download in " + m_database.Path().string());
    case VornClaimResult::CREATED:
    case VornClaimResult::FOUND:
        break;
    }
    // Runs only after a successful claim, so the record is the session's own, stored or new. The
    // credentials are saved from it now.
    const VornDownloadRecord& record = m_session->Record();
    m_view.id = record.id;
    StoreCredentials();
    // Runs only for a download that is not resumed, has -O and is not a pair. symlink_status also
    // counts a dangling link as existing, and the error_code form reports "not existing" instead
    // of throwing when the status cannot be read.
    if (!m_session->Resumes() && !m_options.outputName.empty() && !IsPair()) {
        const std::filesystem::path target = vornWideToUtf8(m_destination) + m_options.outputName;
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ignored))) {
            return Refuse(VornGetExitStatus::EXIT_FILE,
                          target.string() + " exists already; brellin-get never overwrites a file");
        }
    }
    // Taken after the claim, so a stored record's file name is the one shown.
    m_view.folder = vornWideToUtf8(m_destination);
    m_view.name = vornWideToUtf8(record.fileName);
    return true;
}

// --resume ID: the stored download goes back to its folder; one that is complete is not fetched again.
bool VornGetSession::PrepareStored() {
    // Checked before LoadRecord, so an unknown id is a usage error and not a load of a missing
    // row.
    if (!m_database.HasDownload(m_storedId)) {
        return Refuse(VornGetExitStatus::EXIT_USAGE,
                      "there is no stored download with id " + std::to_string(m_storedId) + " (see --list)");
    }
    const VornDownloadRecord stored = m_database.LoadRecord(m_storedId);
    // The stored URLs replace m_url and m_audioUrl, so LinkType and the run use what was stored.
    m_url = stored.url.GivenText();
    m_audioUrl = stored.secondUrl.GivenText();
    m_view.id = m_storedId;
    m_view.url = m_url;
    // Set before the status test so the "complete already" message can name the file, then
    // cleared, so an unfinished download reports no path until it is saved again.
    m_outcome.path = vornWideToUtf8(m_database.FolderPath(m_storedId) + stored.fileName);
    if (vornWideToUtf8(m_database.ColumnText(m_storedId, "status")) == VornDatabase::STATUS_COMPLETE) {
        m_outcome.nothingToDo = true;
        return Refuse(VornGetExitStatus::EXIT_COMPLETE,
                      "download " + std::to_string(m_storedId) + " is complete already: " + m_outcome.path);
    }
    m_outcome.path.clear();
    return UseStoredDestination(m_database.FolderPath(m_storedId));
}

bool VornGetSession::ChooseDestination() {
    std::string reason;
    // -o sets outputFolder and -O sets outputName; either one makes the destination custom and
    // turns category folders off.
    const bool custom = !m_options.outputFolder.empty() || !m_options.outputName.empty();
    if (!custom) {
        // Without either option the file goes to the Downloads folder, with category subfolders as
        // m_context.categoryFolders says.
        m_destination = withSeparator(VornKnownFolders::DownloadsFolder());
        if (!CanWriteInto(m_destination, reason)) {
            return Refuse(VornGetExitStatus::EXIT_FILE,
                          "cannot write into the folder " + vornWideToUtf8(m_destination) + ": " + reason);
        }
        m_categories = m_context.categoryFolders;
        return true;
    }
    // -O without -o saves into the current folder, as wget -O does.
    const std::string given = m_options.outputFolder.empty() ? std::string(".") : m_options.outputFolder;
    m_customFolder = true;
    m_categories = false;
    // The resolved folder is kept in m_context.outputFolder, so it is made absolute, created and
    // canonicalised only once; later calls reuse the string. Errors from absolute and
    // create_directories are overwritten, and only is_directory decides. canonical resolves links
    // and "..": "./out/../dl" becomes "<current folder>/dl/".
    if (m_context.outputFolder.empty()) {
        std::error_code failure;
        const std::filesystem::path folder = std::filesystem::absolute(given, failure);
        std::filesystem::create_directories(folder, failure);
        if (!std::filesystem::is_directory(folder, failure)) {
            return Refuse(VornGetExitStatus::EXIT_FILE, "cannot use the folder " + given);
        }
        m_context.outputFolder = withSeparator(std::filesystem::canonical(folder, failure));
    }
    m_destination = m_context.outputFolder;
    if (!CanWriteInto(m_destination, reason)) {
        return Refuse(VornGetExitStatus::EXIT_FILE, "cannot write into the folder " + given + ": " + reason);
    }
    return true;
}

// A stored download goes back where it was meant to go: below the Downloads folder's category folders
// when it was started without a folder of its own, else into its folder as it stands.
bool VornGetSession::UseStoredDestination(const std::wstring& stored) {
    const std::wstring downloads = withSeparator(VornKnownFolders::DownloadsFolder());
    m_destination = downloads;
    m_categories = m_context.categoryFolders;
    // An empty stored folder, the Downloads folder itself, or one of its category subfolders keeps
    // the Downloads destination with categories as configured, without a write probe here.
    if (stored.empty() || stored == downloads) {
        return true;
    }
    for (const char* category : CATEGORIES) {
        if (stored == downloads + vornUtf8ToWide(category) + L"/") {
            return true;
        }
    }
    std::string reason;
    const std::filesystem::path folder = vornWideToUtf8(stored);
    std::error_code failure;
    // Re-creates a folder deleted since the download was stored. Its error is ignored because
    // CanWriteInto probes anyway and reports the reason.
    std::filesystem::create_directories(folder, failure);
    if (!CanWriteInto(stored, reason)) {
        return Refuse(VornGetExitStatus::EXIT_FILE,
                      "cannot write into the folder " + folder.string() + ": " + reason);
    }
    m_destination = stored;
    m_customFolder = true;
    m_categories = false;
    return true;
}

// An exact match answers true. Otherwise, without a custom folder, stored must be m_destination
// followed by one category name and '/'. With m_destination L"/d/" and a category C, L"/d/C/"
// matches but L"/d/C/x/" does not.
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
    return std::any_of(std::begin(CATEGORIES), std::end(CATEGORIES),
                       [&rest](const char* category) { return rest == vornUtf8ToWide(category) + L"/"; });
}

void VornGetSession::ApplyRequestOptions(VornDownloadRecord& record) const {
    for (const std::string& line : m_options.headers) {
        setHeader(record.requestHeaders, line);
    }
    // Applied after the -H lines, so --referer replaces a Referer given with -H; it is set both as
    // the record's field and as a header.
    if (m_options.referer) {
        record.referrer = *m_options.referer;
        setHeader(record.requestHeaders, "Referer: " + *m_options.referer);
    }
    if (m_context.postBody) {
        record.method = "POST";
        record.postData = *m_context.postBody;
        // A Content-Type from the record or from -H is kept, and the form type is added only when
        // there is none. Content-Length is always replaced with the body's byte count: a 12-byte
        // body gives "Content-Length: 12".
        if (!hasHeader(record.requestHeaders, "content-type")) {
            record.requestHeaders.push_back("Content-Type: application/x-www-form-urlencoded");
        }
        setHeader(record.requestHeaders, "Content-Length: " + std::to_string(record.postData.size()));
    }
    if (m_options.userAgent) {
        record.userAgent = *m_options.userAgent;
    }
}

// -c and --limit for this run; a stored download otherwise keeps the count it was run with.
void VornGetSession::ApplyLimits(VornDownloadRecord& record, bool stored) const {
    // Precedence is -c when positive, then a stored record's nonzero count, then
    // m_context.maxConnections. For example, a stored record with 4, no -c and a context of 8
    // gives 4; a new record gives 8.
    const int32_t connections = m_options.connections > 0          ? m_options.connections
                                : stored && record.connections > 0 ? record.connections
                                                                   : m_context.maxConnections;
    record.connections = static_cast<uint8_t>(connections);
    // Without --limit the record keeps its limit: the stored one, or the context limit a new
    // record was built with.
    record.bandwidthLimit = m_options.limitKbps ? *m_options.limitKbps : record.bandwidthLimit;
}

// An explicit user from m_context wins over credentials taken from the URL, and nothing is saved
// when there is neither. It reads m_session, so it runs only after a successful claim.
void VornGetSession::StoreCredentials() {
    // Kept in the site credentials, scrambled, so that a later --resume of the download finds them.
    if (m_context.user) {
        m_database.SaveCredentials(m_session->Record(), m_context.user->first, m_context.user->second);
    } else if (!m_urlPassword.empty()) {
        m_database.SaveCredentials(m_session->Record(), m_urlUser, m_urlPassword);
    }
}
