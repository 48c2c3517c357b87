// The segment manager's side of the on-disk table: what goes into "segments.bin" and how a stopped
// download is rebuilt from it.
#include "engine/VornSegmentHost.h"
#include "engine/VornSegmentManager.h"

#include "base/VornAtomicFile.h"
#include "base/VornText.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

int64_t storedBytes(const std::wstring& path) {
    struct stat st {};
    if (::stat(vornWideToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<int64_t>(st.st_size);
}

} // namespace

VornSegmentRecord VornSegmentManager::RecordOf(const VornSegment& segment) {
    return VornSegmentRecord{segment.Index(), segment.FileNumber(), segment.Next(),
                             segment.Start(), segment.End(),        segment.Stored()};
}

bool VornSegmentManager::WriteTable() {
    if (!m_tableStored) {
        // The first table: the work file it claims bytes of must be found again, and a resume must check
        // the version of the file it holds.
        if (!m_workFile->MakeDurable()) {
            m_engine->Log(LOG_LEVEL_ERROR, "Can not flush the work file's location to the disk.");
            return false;
        }
        if (!m_validators.Empty() && !m_validators.Save(m_validatorsPath))
            m_engine->Log(LOG_LEVEL_ERROR,
                          "Can not store the file's validators: a resume will not check them.");
    }
    std::vector<VornSegmentRecord> records;
    records.reserve(m_segments.size());
    for (auto& segment : m_segments)
        records.push_back(RecordOf(*segment));
    bool written = m_table->WriteAll(records);
    if (!written)
        m_engine->Log(LOG_LEVEL_ERROR, m_table->LastError());
    m_tableStored = m_tableStored || written;
    return written;
}

void VornSegmentManager::ResetTsPiece(VornSegment* segment) {
    DeleteSegmentFile(*segment);
    segment->RestartPiece();
}

bool VornSegmentManager::SaveAll() {
    if (!IsTsMode() && !m_tableStored)
        return true;
    std::vector<VornSegmentRecord> records;
    records.reserve(m_segments.size());
    for (auto& segment : m_segments) {
        if (IsTsMode())
            ResetTsPiece(segment.get());
        records.push_back(RecordOf(*segment));
    }
    if (IsTsMode())
        m_downloaded = 0;
    bool written = m_table->WriteAll(records);
    if (!written)
        m_engine->Log(LOG_LEVEL_ERROR, m_table->LastError());
    m_tableStored = m_tableStored || written;
    // After the table: a crash between the two leaves the old identity, which no longer matches.
    if (written && IsTsMode() && !m_playlistIdentity.empty() &&
        !VornAtomicFile::Replace(vornWideToUtf8(PlaylistIdentityPath()), m_playlistIdentity))
        m_engine->Log(LOG_LEVEL_ERROR, "Can not store the playlist's identity.");
    return written;
}

std::wstring VornSegmentManager::PlaylistIdentityPath() const {
    return m_temporaryFolder + L"playlist.id";
}

bool VornSegmentManager::SamePlaylist() const {
    if (m_playlistIdentity.empty())
        return true;
    std::ifstream stored(vornWideToUtf8(PlaylistIdentityPath()));
    std::string identity;
    std::getline(stored, identity);
    return identity == m_playlistIdentity;
}

bool VornSegmentManager::AppendSegmentRecord(uint16_t index) {
    if (!IsTsMode() && !m_tableStored)
        return true;
    std::optional<VornSegmentRecord> previous;
    if (VornSegment* predecessor = Predecessor(index))
        previous = RecordOf(*predecessor);
    bool appended = m_table->Append(RecordOf(*m_segments[index]), previous);
    if (!appended)
        m_engine->Log(LOG_LEVEL_ERROR, m_table->LastError());
    return appended;
}

bool VornSegmentManager::SetValidators(const VornValidators& validators) {
    m_validators = validators;
    // They live and die with the table: stored with its first write.
    if ((!IsTsMode() && !m_tableStored) || m_validators.Save(m_validatorsPath))
        return true;
    m_engine->Log(LOG_LEVEL_ERROR, "Can not store the file's validators: a resume will not check them.");
    return false;
}

void VornSegmentManager::UpdateTsRecord(uint16_t index) {
    if (!m_table->UpdateAt(index, m_segments[index]->End()))
        m_engine->Log(LOG_LEVEL_DEBUG, "Can not update Ts-Segment End-Pos");
}

// Tables of older versions kept each range in a file of its own and no progress in the table.
bool VornSegmentManager::OlderWorkFolder() {
    int64_t size = m_table->StoredSize();
    if (size > 0 && size % static_cast<int64_t>(VornSegmentTable::RECORD_SIZE) != 0 &&
        size % static_cast<int64_t>(VornSegmentTable::OLD_RECORD_SIZE) == 0)
        return true;
    DIR* folder = ::opendir(vornWideToUtf8(m_temporaryFolder).c_str());
    if (!folder)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(folder))
        found = found || std::string(entry->d_name).starts_with("seg.x");
    ::closedir(folder);
    return found;
}

bool VornSegmentManager::LoadSegments() {
    // Whatever table the work folder holds is this download's: kept up to date when it loads, removed
    // with everything else when it is refused.
    m_tableStored = true;
    if (!IsTsMode() && OlderWorkFolder()) {
        m_engine->Log(LOG_LEVEL_INFO, "Work folder of an older version found. The download starts afresh.");
        Clear(true);
        DeleteStraySegmentFiles();
        return false;
    }
    auto records = m_table->Load();
    bool loaded = false;
    if (records)
        loaded = IsTsMode() ? LoadTs(*records) : LoadNormal(*records);
    if (loaded && m_downloaded > 0 && (IsTsMode() || m_fileSize != UNKNOWN_FILE_SIZE)) {
        m_validators = VornValidators::Load(m_validatorsPath);
        return true;
    }
    if (IsTsMode()) {
        SaveAll();
    } else {
        Clear(true);
        DeleteStraySegmentFiles();
    }
    return false;
}

// After a failed resume no table names the folder's segment files any more; a fresh start must not
// meet them again.
void VornSegmentManager::DeleteStraySegmentFiles() const {
    DIR* folder = ::opendir(vornWideToUtf8(m_temporaryFolder).c_str());
    if (!folder)
        return;
    while (dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.compare(0, 5, "seg.x") == 0 &&
            name.find_first_not_of("0123456789", 5) == std::string::npos)
            ::unlink((vornWideToUtf8(m_temporaryFolder) + name).c_str());
    }
    ::closedir(folder);
}

// A table that passes these checks can only describe every byte of the file exactly once, so a damaged
// table makes the download start afresh instead of merging a file with holes or repeated bytes.
bool VornSegmentManager::ChainIsSound(const std::vector<VornSegmentRecord>& byIndex) const {
    std::vector<bool> seen(byIndex.size(), false);
    size_t current = byIndex.size();
    for (size_t i = 0; i < byIndex.size(); ++i)
        if (byIndex[i].start == 0)
            current = i;
    int64_t expectedStart = 0;
    size_t visited = 0;
    while (current < byIndex.size()) {
        const VornSegmentRecord& record = byIndex[current];
        if (seen[current] || record.start != expectedStart || record.end < record.start ||
            record.end > UNKNOWN_SEGMENT_END)
            return false;
        seen[current] = true;
        ++visited;
        expectedStart = record.end + 1;
        if (record.next == -1)
            break;
        if (record.next < 0 || static_cast<size_t>(record.next) >= byIndex.size())
            return false;
        current = static_cast<size_t>(record.next);
    }
    if (visited != byIndex.size())
        return false;
    // An unknown size is written only while the whole file is one range.
    return expectedStart != UNKNOWN_FILE_SIZE || byIndex.size() == 1;
}

bool VornSegmentManager::LoadNormal(const std::vector<VornSegmentRecord>& records) {
    if (records.size() > SEGMENT_LIMIT + 1)
        return false;
    std::vector<VornSegmentRecord> byIndex(records.size());
    std::vector<bool> found(records.size(), false);
    for (auto& record : records) {
        if (record.index >= records.size() || found[record.index])
            return false;
        found[record.index] = true;
        byIndex[record.index] = record;
    }
    if (!ChainIsSound(byIndex))
        return false;
    for (auto& record : byIndex) {
        if (record.next == -1 && !m_engine->SetFileSize(record.end + 1))
            return false;
        if (record.fileNumber > m_fileCounter)
            m_fileCounter = record.fileNumber;
    }
    for (auto& record : byIndex) {
        VornSegment* segment = AddSegment(
            std::make_unique<VornSegment>(this, record.fileNumber, record.start, record.end, record.next));
        // A count outside its range cannot be trusted: that range starts again.
        segment->SetReceivedFromTable(
            record.received >= 0 && record.received <= segment->Length() ? record.received : 0);
    }
    TrustStoredProgress();
    m_engine->Log(LOG_LEVEL_DEBUG,
                  std::to_string(records.size()) + " Segments were loaded from segments.bin file.");
    CheckFinished();
    return true;
}

// The table holds only flushed progress, so it is trusted; but a work file that is missing or shorter
// than a range's claim (replaced or cut by someone else) starts those ranges again rather than handing
// out what is not there.
void VornSegmentManager::TrustStoredProgress() {
    // A crash after the work file became the target, before the download was marked complete, left the
    // finished file: every range is in it, whatever the table last claimed.
    const bool finished = m_workFile->OpenFinishedTarget(m_fileSize);
    if (finished) {
        m_engine->Log(LOG_LEVEL_INFO,
                      "The download was finished before: " + m_workFile->Path() + " holds it.");
        for (auto& segment : m_segments)
            segment->SetReceivedFromTable(segment->Length());
    }
    int64_t size = finished || m_workFile->OpenRecorded() ? m_workFile->Size() : -1;
    for (auto& segment : m_segments) {
        int64_t received = segment->Received();
        if (received > 0 && segment->Start() + received > size) {
            m_engine->Log(LOG_LEVEL_INFO, "The work file does not hold segment " +
                                              std::to_string(segment->Index()) + ": it starts again.");
            received = 0;
        }
        const bool completed = segment->Restore(received);
        segment->MarkStored();
        m_downloaded += received;
        if (completed)
            CountCompletion(segment.get());
    }
}

bool VornSegmentManager::LoadTs(const std::vector<VornSegmentRecord>& records) {
    if (records.size() != m_segments.size())
        return false;
    if (!SamePlaylist()) {
        m_engine->Log(LOG_LEVEL_INFO, "The playlist has changed since the download was stopped.");
        return false;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const VornSegmentRecord& record = records[i];
        int32_t next = i + 1 < records.size() ? static_cast<int32_t>(i + 1) : -1;
        if (record.index != i || record.fileNumber != i || record.start != 0 || record.next != next ||
            record.end < 0 || record.end > UNKNOWN_SEGMENT_END)
            return false;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        VornSegment* segment = m_segments[i].get();
        segment->SetEnd(records[i].end, false);
        int64_t received = std::min(storedBytes(segment->SegmentFilePath()), segment->Length());
        const bool completed = segment->Restore(received);
        m_downloaded += received;
        if (completed)
            CountCompletion(segment);
    }
    m_engine->Log(LOG_LEVEL_DEBUG,
                  std::to_string(records.size()) + " TS Segments were loaded from segments.bin file.");
    return true;
}
