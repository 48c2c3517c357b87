// Finding or storing a session's download and taking its work folder's lock, in one transaction.
#include "session/VornDownloadSession.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "session/VornWorkFolder.h"
#include "storage/VornDatabase.h"

#include <filesystem>

namespace {

// Appends '/' only when the text does not already end with one: a path ending in a backslash still
// gets '/', and an empty path becomes "/".
std::wstring withSeparator(const std::filesystem::path& path) {
    std::wstring text = vornUtf8ToWide(path.string());
    if (text.empty() || text.back() != L'/') {
        text += L'/';
    }
    return text;
}

// What the request of a stored download is made of, as UpdateRequest stores it.
bool sameRequest(const VornDownloadRecord& a, const VornDownloadRecord& b) {
    // URLs are compared by their given text, so two records that parse alike but were written
    // differently count as a changed request.
    return a.url.GivenText() == b.url.GivenText() && a.pageUrl == b.pageUrl && a.postData == b.postData &&
           a.pageTitle == b.pageTitle && a.mimeType == b.mimeType && a.requestHeaders == b.requestHeaders;
}

} // namespace

// m_destination is taken even when the claim fails. Finding or creating the row, preparing it and
// locking the folder all happen inside the one open transaction, and the claim is committed only
// at the end.
VornClaimResult VornDownloadSession::Claim(const VornSessionClaim& claim) {
    m_destination = claim.destination;
    VornDatabase::Transaction transaction(m_database, true);
    if (!transaction.Began()) {
        return VornClaimResult::REFUSED;
    }
    VornClaimResult result = VornClaimResult::FOUND;
    // A positive storedId overrides findStored. An id of 0 or below falls through to finding a
    // stored download or creating a new one.
    if (claim.storedId > 0) {
        if (!m_database.HasDownload(claim.storedId)) {
            return VornClaimResult::MISSING;
        }
        m_record = m_database.LoadRecord(claim.storedId);
        const bool complete =
            vornWideToUtf8(m_database.ColumnText(claim.storedId, "status")) == VornDatabase::STATUS_COMPLETE;
        if (complete && !claim.restartComplete) {
            return VornClaimResult::COMPLETE;
        }
        // A complete download claimed with restartComplete is flagged freshRestart = 1; any other
        // stored download gets 0.
        m_record.freshRestart = complete ? 1 : 0;
    } else if (!(claim.findStored && FindStored(claim))) {
        result = VornClaimResult::CREATED;
        if (!CreateStored(claim)) {
            return VornClaimResult::REFUSED;
        }
    }
    // Only a stored download is prepared here, with stored true; CreateStored already prepared a
    // new one before inserting it. StoreClaimed compares against the copy taken before prepare, so
    // only what prepare changed is written.
    if (result == VornClaimResult::FOUND) {
        const VornDownloadRecord before = m_record;
        if (claim.prepare) {
            claim.prepare(m_record, true);
        }
        StoreClaimed(before, claim.storeLimits);
    }
    const std::filesystem::path folder = VornKnownFolders::WorkFolder(m_record.id);
    if (!LockWorkFolder(folder)) {
        // A lock failure on a row created just now reports REFUSED, while on a stored one it
        // reports BUSY.
        return result == VornClaimResult::CREATED ? VornClaimResult::REFUSED : VornClaimResult::BUSY;
    }
    if ((result == VornClaimResult::CREATED && !m_lock.Created()) || claim.restart) {
        // A new download's folder holds nothing of another's; a restart drops what was fetched.
        VornWorkFolder::Remove(folder, true);
    }
    // SetColumn takes the value as SQL text: strings are written quoted and numbers bare.
    if (claim.restart) {
        m_record.fileSize = 0;
        m_database.SetColumn(m_record.id, "filesize", L"0");
        m_database.SetColumn(m_record.id, "errortext", L"''");
    }
    // A row made just now is stored as started already.
    if (result != VornClaimResult::CREATED) {
        m_database.MarkStarted(m_record.id);
    }
    // On a failed commit the lock is released, so a later claim can take the folder.
    if (!transaction.Commit()) {
        m_lock.Unlock();
        return VornClaimResult::REFUSED;
    }
    // Example: a found download with files in its work folder resumes, while the same download
    // claimed with restart, or a created one, starts from zero.
    std::error_code ignored;
    m_resume =
        result == VornClaimResult::FOUND && !claim.restart && !std::filesystem::is_empty(folder, ignored);
    m_store.SetId(m_record.id);
    // This tells the first Start that the claim already stored the run's start, so that Start
    // skips MarkStarted once and then clears the flag.
    m_startStored = true;
    return result;
}

// The first id FindUnfinished yields whose folder sameFolder accepts is taken; without sameFolder
// the first match wins. When nothing matches, m_record is left as it was.
bool VornDownloadSession::FindStored(const VornSessionClaim& claim) {
    const VornDownloadRecord& wanted = claim.record;
    for (int32_t id :
         m_database.FindUnfinished(wanted.url.GivenText(), wanted.secondUrl.GivenText(), wanted.linkType)) {
        if (!claim.sameFolder || claim.sameFolder(m_database.FolderPath(id))) {
            m_record = m_database.LoadRecord(id);
            return true;
        }
    }
    return false;
}

bool VornDownloadSession::CreateStored(const VornSessionClaim& claim) {
    m_record = claim.record;
    // Example: an id of -1, or 5 when row 5 exists, is replaced by ClaimNextId, while 7 with no
    // row 7 is kept.
    if (m_record.id <= 0 || m_database.HasDownload(m_record.id)) {
        m_record.id = m_database.ClaimNextId();
    }
    if (m_record.HasSecondUrl() && m_record.fileName.empty()) {
        // Both engines of a pair must agree on the name of the file they mux into.
        m_record.fileName = m_record.DerivedFileName();
    }
    if (claim.prepare) {
        claim.prepare(m_record, false);
    }
    // prepare has run before this, so its options are part of the inserted row.
    if (!m_database.AddDownload(m_record)) {
        return false;
    }
    std::vector<std::pair<std::string, std::wstring>> columns;
    // The folder and the limits are written together in one SetColumns call.
    if (!claim.storedFolder.empty()) {
        columns.emplace_back("folderpath", L"'" + claim.storedFolder + L"'");
    }
    if (claim.storeLimits) {
        columns.emplace_back("connections", std::to_wstring(m_record.connections));
        columns.emplace_back("bandwidthlimit", std::to_wstring(m_record.bandwidthLimit));
    }
    return m_database.SetColumns(m_record.id, columns);
}

// A stored download's record as the front end prepared it: what it changed is stored.
void VornDownloadSession::StoreClaimed(const VornDownloadRecord& before, bool storeLimits) {
    if (!sameRequest(before, m_record)) {
        m_database.UpdateRequest(m_record);
    }
    // The method and the user agent are not part of sameRequest, so each is written on its own
    // when it changed.
    if (before.method != m_record.method) {
        m_database.SetColumn(m_record.id, "method", L"'" + vornUtf8ToWide(m_record.method) + L"'");
    }
    if (before.userAgent != m_record.userAgent) {
        m_database.SetColumn(m_record.id, "useragent", L"'" + vornUtf8ToWide(m_record.userAgent) + L"'");
    }
    if (storeLimits) {
        m_database.SetColumn(m_record.id, "connections", std::to_wstring(m_record.connections));
        m_database.SetColumn(m_record.id, "bandwidthlimit", std::to_wstring(m_record.bandwidthLimit));
    }
}

// m_workFolder is set before locking, so it holds the folder even when TryLock fails.
bool VornDownloadSession::LockWorkFolder(const std::filesystem::path& folder) {
    m_workFolder = withSeparator(folder);
    return m_lock.TryLock(folder);
}
