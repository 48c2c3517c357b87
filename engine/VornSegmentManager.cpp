/*
 * Hands out byte ranges of one download to connections and keeps them consistent in memory, in the
 * work file and in the segment table. The first request gets one segment for the whole file. Later
 * requests take a pending range, or split the range with the most bytes that no connection is
 * about to receive; CutEvenly can instead cut everything left into equal shares. Each segment's
 * Index always equals its position in m_segments, and Next links the ranges in file order, so
 * every removal shifts indexes and relinks the chain. Flush syncs the work file before the table
 * records progress, so the table never claims bytes that are not on disk.
 */
#include "engine/VornSegmentManager.h"

#include "base/VornFileSpace.h"
#include "base/VornFormat.h"
#include "base/VornText.h"
#include "engine/VornSegmentClient.h"
#include "engine/VornSegmentHost.h"
#include "engine/VornSegmentMerge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

namespace {

// Size of a segment file; a missing file holds no bytes.
int64_t fileSizeOf(const std::wstring& path) {
    struct stat st {};
    // A failed stat, a directory or any other non-regular entry counts as zero bytes, so that
    // piece starts from nothing.
    if (::stat(vornWideToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<int64_t>(st.st_size);
}

} // namespace

// The file paths are built by plain concatenation onto the temporary folder, so it must already
// end with a separator, e.g. a folder "/tmp/job/" gives "/tmp/job/segments.bin".
VornSegmentManager::VornSegmentManager(VornSegmentHost* engine, std::wstring temporaryFolder,
                                       std::wstring destinationFolder, bool pairMode)
    : m_pairMode(pairMode), m_temporaryFolder(std::move(temporaryFolder)),
      m_destinationFolder(std::move(destinationFolder)), m_engine(engine),
      m_table(std::make_unique<VornSegmentTable>(m_temporaryFolder + L"segments.bin",
                                                 m_temporaryFolder + L"segments.bak")),
      m_workFile(std::make_unique<VornWorkFile>(vornWideToUtf8(m_temporaryFolder + L"workfile.path"))),
      m_validatorsPath(vornWideToUtf8(m_temporaryFolder + L"validators.txt")) {}

VornSegmentManager::~VornSegmentManager() {
    // Files of a download that did not complete stay for a later resume, with their last progress.
    bool completed = m_engine->DownloadCompleted();
    // An unfinished download that is kept gets a forced flush, so the table holds its latest
    // synced progress.
    if (!completed && !m_discard)
        Flush(true);
    // Files are deleted when the download was discarded, or when it completed outside pair mode; a
    // completed pair-mode download keeps them.
    Clear(m_discard || (completed && !m_pairMode));
}

void VornSegmentManager::Clear(bool deleteFiles) {
    // The table goes first: a crash while deleting must not leave a table whose files are half gone.
    if (deleteFiles) {
        // A table that was never written left nothing beside the work file (one that a resume could not
        // use was removed when it was refused).
        if (m_tableStored || IsTsMode()) {
            m_table->Remove();
            // Saving a default-constructed validator set replaces whatever version the stopped
            // download had recorded.
            VornValidators().Save(m_validatorsPath);
            ::unlink(vornWideToUtf8(PlaylistIdentityPath()).c_str());
        }
        m_tableStored = false;
        m_workFile->Remove();
    } else {
        // Without deletion the work file is only closed, so a resume can find it again.
        m_workFile->Close();
    }
    // Each segment drops its connection before the vector destroys it.
    for (auto& segment : m_segments) {
        segment->LetGoOfConnection();
        // In TS mode every piece has a file of its own, removed here; normal ranges share the work
        // file handled above.
        if (deleteFiles && IsTsMode())
            DeleteSegmentFile(*segment);
    }
    m_segments.clear();
    m_changed.clear();
    // With the size unknown and the vector empty, the next AssignSegment starts again from one
    // segment whose end is unknown.
    m_fileSize = UNKNOWN_FILE_SIZE;
    m_fileCounter = 0;
    m_downloaded = 0;
    m_completedCount = 0;
    m_completedBytes = 0;
    m_validators = VornValidators();
}

void VornSegmentManager::DeleteSegmentFile(const VornSegment& segment) const {
    ::unlink(vornWideToUtf8(segment.SegmentFilePath()).c_str());
}

VornSegment* VornSegmentManager::AddSegment(std::unique_ptr<VornSegment> segment) {
    // The index is the position in the vector. SEGMENT_LIMIT keeps it within uint16_t, and
    // RemoveSegment keeps the two equal after erasing.
    segment->SetIndex(static_cast<uint16_t>(m_segments.size()));
    m_segments.push_back(std::move(segment));
    return m_segments.back().get();
}

void VornSegmentManager::LogSegmentCount() {
    m_engine->Log(LOG_LEVEL_DEBUG, "SegmentManager has Created a New Segment and now has " +
                                       std::to_string(m_segments.size()) + " Segments.");
}

int VornSegmentManager::AssignSegment(VornSegment*& segment) {
    // Cleared first, so every failure path leaves the caller with null.
    segment = nullptr;
    VornSegment* chosen = nullptr;
    if (m_segments.empty()) {
        // The first segment covers the whole file, e.g. size 1000 gives 0..999. When the size is
        // unknown, SetFileSize fills in the end later.
        int64_t end = m_fileSize == UNKNOWN_FILE_SIZE ? UNKNOWN_SEGMENT_END : m_fileSize - 1;
        chosen = AddSegment(std::make_unique<VornSegment>(this, m_fileCounter, 0, end, -1));
        LogSegmentCount();
    } else {
        // With ranges present but no known size there is nothing to split, except for playlist
        // pieces that need no size.
        if (m_fileSize == UNKNOWN_FILE_SIZE && !IsTsMode())
            return ASSIGN_ERROR;
        // A pending range whose file turns out to hold all of it is complete, not work.
        while (VornSegment* pending = FirstPending()) {
            // The loop moves on only when ReusePending leaves the segment no longer pending.
            // Otherwise the first pending segment is returned before AppendSegmentRecord, so only
            // a newly made range gets a record here.
            ReusePending(pending);
            if (pending->Status() == SEGMENT_PENDING) {
                segment = pending;
                return ASSIGN_OK;
            }
        }
        if (!SplitsAllowed())
            return ASSIGN_NO_WORK;
        int pick = PickSegmentToSplit();
        // -1 means no segment has more than MinSplitSize bytes that another connection could take.
        if (pick < 0)
            return ASSIGN_NO_WORK;
        chosen = SplitSegment(m_segments[static_cast<size_t>(pick)].get());
    }
    if (!AppendSegmentRecord(chosen->Index())) {
        // The table does not know the new range: it goes back, so memory and table agree again (and errno
        // still says why, for the caller).
        const int error = errno;
        // A single segment can only be the first one just created, so it is removed outright; a
        // split piece is merged back into the range it came from.
        if (m_segments.size() == 1)
            RemoveSegment(chosen->Index());
        else
            RollBackSegment(chosen);
        // errno is restored because the removal and the table rewrite after it may overwrite it.
        errno = error;
        return ASSIGN_ERROR;
    }
    segment = chosen;
    return ASSIGN_OK;
}

VornSegment* VornSegmentManager::FirstPending() const {
    // Scans in vector order, not file order, so the pending segment with the lowest index wins.
    for (auto& segment : m_segments)
        if (segment->Status() == SEGMENT_PENDING)
            return segment.get();
    return nullptr;
}

// A playlist piece's progress is its own file's size; a range of the work file keeps its count.
void VornSegmentManager::ReusePending(VornSegment* segment) {
    if (!IsTsMode())
        return;
    int64_t onDisk = fileSizeOf(segment->SegmentFilePath());
    // Matching counts need no change; only a mismatch rewrites the progress.
    if (onDisk == segment->Received())
        return;
    // A file longer than its range cannot be trusted: start the range again.
    if (onDisk > segment->Length()) {
        DeleteSegmentFile(*segment);
        onDisk = 0;
    }
    // The file's size becomes the progress, e.g. a counter of 500 with 300 bytes on disk resumes
    // at 300.
    segment->SetProgress(onDisk, SEGMENT_PENDING);
}

VornSegment* VornSegmentManager::SplitSegment(VornSegment* segment) {
    // What the server already sent towards the segment's connection stays with it: fetched again by
    // another connection it would be sent twice.
    int64_t splittable = SplittableBytes(*segment);
    // The fallback ignores bytes on the way, so the split still happens.
    if (splittable < 2)
        splittable = segment->RemainingBytes(); // more arrived since the pick: split as before
    // The segment keeps the first half of what may be split, or all but the last share when the
    // connections that start together are planned.
    int64_t kept = splittable / 2;
    if (m_plannedShares > 2 && m_segments.size() == 1) {
        // Example: splittable 10,000,000 with 4 planned shares gives 2,500,000, aligned down to
        // 2,498,560. The old segment keeps 7,501,440 unless that share is below MinSplitSize.
        const int64_t share = splittable / m_plannedShares / CUT_ALIGNMENT * CUT_ALIGNMENT;
        if (share >= MinSplitSize())
            kept = splittable - share;
    }
    // A plan serves one split only, even when its share was too small to use.
    m_plannedShares = 0;
    int64_t newStart = segment->Start() + segment->Length() - splittable + kept;
    int64_t oldEnd = segment->End();
    // The new segment takes over the old successor and becomes the old segment's successor, so the
    // Next chain stays in file order.
    int32_t oldNext = segment->Next();
    segment->SetEnd(newStart - 1, false);
    // Each new range gets a fresh file number from the counter.
    ++m_fileCounter;
    VornSegment* added =
        AddSegment(std::make_unique<VornSegment>(this, m_fileCounter, newStart, oldEnd, oldNext));
    LogSegmentCount();
    segment->SetNext(added->Index());
    return added;
}

int VornSegmentManager::CutEvenly(int connections) {
    if (IsTsMode() || m_fileSize == UNKNOWN_FILE_SIZE || connections < 2 || m_segments.empty())
        return 0;
    int64_t left = 0;
    for (auto& segment : m_segments)
        left += segment->RemainingBytes();
    // The share never drops below MinSplitSize, so small leftovers are not cut into tiny ranges.
    int64_t share = std::max(left / connections, MinSplitSize());
    int added = 0;
    size_t existing = m_segments.size();
    // Only the segments present before the cut are visited; pieces added here are not cut again.
    for (size_t i = 0; i < existing && m_segments.size() < SEGMENT_LIMIT; ++i) {
        VornSegment* segment = m_segments[i].get();
        int64_t remaining = segment->RemainingBytes();
        // Parts are rounded to the nearest whole share, e.g. 10,000 left with a share of 4,000
        // gives (10,000 + 2,000) / 4,000 = 3.
        int64_t parts = (remaining + share / 2) / share;
        if (segment->Status() == SEGMENT_COMPLETED || parts < 2)
            continue;
        // Cutting starts at the first byte not yet received, so received data stays with the
        // segment.
        int64_t from = segment->Start() + segment->Received();
        int64_t oldEnd = segment->End();
        int32_t oldNext = segment->Next();
        std::vector<int64_t> cuts;
        for (int64_t k = 1; k < parts; ++k) {
            // Example: from 0, remaining 10,000,000, 3 parts: the first cut is 3,333,333 aligned
            // down to 3,330,048.
            int64_t cut = (from + remaining * k / parts) / CUT_ALIGNMENT * CUT_ALIGNMENT;
            // Alignment can move a cut onto the previous one or back to the start; such cuts are
            // dropped, so the cuts rise strictly and stay inside the range.
            if (cut > (cuts.empty() ? from : cuts.back()) && cut <= oldEnd)
                cuts.push_back(cut);
        }
        if (cuts.empty())
            continue;
        segment->SetEnd(cuts.front() - 1, false);
        VornSegment* previous = segment;
        // Each piece starts with the old successor. Linking the next piece overwrites that, so
        // only the last piece keeps it.
        for (size_t c = 0; c < cuts.size(); ++c) {
            int64_t end = c + 1 < cuts.size() ? cuts[c + 1] - 1 : oldEnd;
            ++m_fileCounter;
            VornSegment* piece =
                AddSegment(std::make_unique<VornSegment>(this, m_fileCounter, cuts[c], end, oldNext));
            previous->SetNext(piece->Index());
            previous = piece;
            ++added;
        }
    }
    m_plannedShares = 0;
    if (added > 0) {
        LogSegmentCount();
        // All the new pieces reach the table with this one write.
        SaveAll();
    }
    return added;
}

bool VornSegmentManager::CanSplit() const {
    // With nothing assigned yet, the first request always has work.
    if (m_segments.empty())
        return true;
    for (auto it = m_segments.rbegin(); it != m_segments.rend(); ++it) {
        if ((*it)->Status() == SEGMENT_PENDING)
            return true;
        // Normal ranges count as splittable while more than one work unit is left; playlist pieces
        // count only while pending.
        if (!IsTsMode() && (*it)->RemainingBytes() > WorkUnit())
            return true;
    }
    return false;
}

bool VornSegmentManager::HasWorkToAssign() const {
    // Mirrors AssignSegment's choices without changing any segment.
    if (m_segments.empty() || FirstPending() != nullptr)
        return true;
    return SplitsAllowed() && PickSegmentToSplit() >= 0;
}

int64_t VornSegmentManager::UsefulConnections() const {
    if (m_segments.empty())
        return m_fileSize / WorkUnit();
    int64_t useful = 0;
    for (auto& segment : m_segments)
        if (segment->RemainingBytes() > 0)
            useful += segment->RemainingBytes() / WorkUnit() + 1;
    return useful;
}

int64_t VornSegmentManager::SplittableBytes(const VornSegment& segment) {
    int64_t remaining = segment.RemainingBytes();
    if (segment.Connection() != nullptr)
        remaining -= std::min(segment.Connection()->BytesOnTheWay(), remaining);
    return remaining;
}

int VornSegmentManager::PickSegmentToSplit() const {
    if (m_segments.empty())
        return 0;
    int best = -1;
    // Starting at MinSplitSize with a strict comparison means only segments above it qualify, and
    // on a tie the lowest index wins.
    int64_t largest = MinSplitSize();
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const int64_t splittable = SplittableBytes(*m_segments[i]);
        if (splittable > largest) {
            largest = splittable;
            best = static_cast<int>(i);
        }
    }
    return best;
}

VornSegment* VornSegmentManager::Predecessor(uint16_t index) const {
    for (auto& segment : m_segments)
        if (segment->Next() == index)
            return segment.get();
    return nullptr;
}

void VornSegmentManager::RollBackSegment(VornSegment* segment) {
    uint16_t index = segment->Index();
    // The first range in the file has no predecessor; it is then only removed.
    if (VornSegment* previous = Predecessor(index)) {
        previous->SetNext(segment->Next());
        // Leave the completed state first so the completion counters drop the old length.
        previous->Reopen();
        previous->SetEnd(segment->End(), false);
        m_engine->Log(LOG_LEVEL_DEBUG, "Segment Rolled Back To Socket ( " + previous->ConnectionNumberText() +
                                           " ). Segment " + std::to_string(index) + " Merged To Segment " +
                                           std::to_string(previous->Index()));
    }
    // Removal shifts indexes, so indexes already queued would name the wrong segments; the queue
    // is emptied and every segment may be queued again.
    ResetReportFlags();
    RemoveSegment(index);
    // The table is rewritten with the merged layout.
    SaveAll();
}

void VornSegmentManager::ResetReportFlags() {
    m_changed.clear();
    for (auto& segment : m_segments)
        segment->SetReportFlag(1);
}

void VornSegmentManager::RemoveSegment(uint16_t index) {
    VornSegment* gone = m_segments[index].get();
    // The total drops by what the removed segment received.
    m_downloaded -= gone->Received();
    if (gone->Status() == SEGMENT_COMPLETED)
        UncountCompletion(gone);
    gone->LetGoOfConnection();
    // Erasing moves every later segment down one position; ShiftAfterRemoval lets each remaining
    // segment adjust to that.
    m_segments.erase(m_segments.begin() + index);
    for (auto& segment : m_segments)
        segment->ShiftAfterRemoval(index);
}

void VornSegmentManager::SpecialRollBack(VornSegment* segment) {
    // Only normal, non-FTP, non-chunked downloads with a successor index above 0 qualify.
    if (IsTsMode() || m_engine->IsFtpDownload() || segment->Next() <= 0 || m_engine->IsChunked())
        return;
    VornSegment* next = m_segments[static_cast<size_t>(segment->Next())].get();
    // The next range must not have received a byte; otherwise its data would be lost.
    if (next->Received() != 0)
        return;
    // Taking the next range over is free only while this connection's request runs on into it; a request
    // that ends with the range would have to be made again, and the next range's own request thrown away.
    const int64_t requested = segment->Connection() ? segment->Connection()->RequestedEnd() : -1;
    // Example: a request ending at 999 for a segment ending at 999 stops here; a request to the
    // end of the file (-1) may continue.
    if (requested >= 0 && requested <= segment->End())
        return;
    if (next->Connection()) {
        // A connection already receiving the next range's body is left alone.
        if (next->Connection()->IsReceivingBody())
            return;
        // Its close detaches it, and the empty range then rolls back into this one.
        next->Connection()->Reset(true, false);
    } else {
        // An unattended next range is merged into this one at once.
        RollBackSegment(next);
    }
    m_engine->Log(LOG_LEVEL_DEBUG, "Special Segment-RollBack Occured. Socket ( " +
                                       segment->ConnectionNumberText() + " ) should continue downloading.");
}

void VornSegmentManager::SetFileSize(int64_t size) {
    m_fileSize = size;
    // Only a first segment whose end is still unknown is completed, e.g. size 5000 gives it end
    // 4999.
    if (m_segments.empty() || m_segments.front()->End() != UNKNOWN_SEGMENT_END)
        return;
    m_segments.front()->SetEnd(size - 1, false);
    SaveAll();
}

bool VornSegmentManager::CheckFinished() {
    for (auto& segment : m_segments)
        if (segment->Status() != SEGMENT_COMPLETED)
            return false;
    // Every segment is complete. A normal download whose byte count differs from a known size, or
    // whose size is unknown, returns true without merging.
    if (!IsTsMode() && (m_fileSize == UNKNOWN_FILE_SIZE || m_downloaded != m_fileSize))
        return true;
    m_engine->EnterMerging();
    return true;
}

int64_t VornSegmentManager::RemainingBytes() const {
    if (IsTsMode()) {
        if (m_completedCount == 0)
            return -1;
        // The estimate is the average completed piece times the piece count, less what arrived,
        // e.g. 10 pieces with 3 done totalling 3,000,000 gives 10,000,000 minus the downloaded
        // total. It is -1 until a piece completes.
        return static_cast<int64_t>(m_segments.size()) * m_completedBytes / m_completedCount - m_downloaded;
    }
    return m_fileSize == UNKNOWN_FILE_SIZE ? -1 : m_fileSize - m_downloaded;
}

void VornSegmentManager::MarkChanged(uint16_t index) {
    // A flag of 0 means already queued, so each segment appears in the change list at most once.
    if (index >= m_segments.size() || !m_segments[index]->ReportFlag())
        return;
    m_changed.push_back(index);
    m_segments[index]->SetReportFlag(0);
}

void VornSegmentManager::CountCompletion(VornSegment* segment) {
    m_completedBytes += segment->Length();
    ++m_completedCount;
    // In TS mode each completion is posted to the host as a count-prefixed event.
    if (IsTsMode())
        m_engine->PostEvent(ENGINE_EVENT_SEGMENTS,
                            std::to_string(m_completedCount) +
                                "@Segments : " + std::to_string(m_segments.size()) +
                                "     Completed : " + std::to_string(m_completedCount));
}

void VornSegmentManager::UncountCompletion(VornSegment* segment) {
    m_completedBytes -= segment->Length();
    --m_completedCount;
}

std::string VornSegmentManager::ProgressReport(bool full, int64_t speed, const std::string& text) {
    // The report is "downloaded@speed@text", then "@start*received" per range, or
    // "@index*received*length" per playlist piece.
    std::string report = std::to_string(m_downloaded) + "@" + std::to_string(speed) + "@" + text;
    auto entry = [&](const VornSegment& segment) {
        if (IsTsMode())
            report += "@" + std::to_string(segment.Index()) + "*" + std::to_string(segment.Received()) + "*" +
                      std::to_string(segment.Length());
        else
            report += "@" + std::to_string(segment.Start()) + "*" + std::to_string(segment.Received());
    };
    if (full) {
        // A full report lists every segment that has bytes and empties the change queue.
        ResetReportFlags();
        for (auto& segment : m_segments)
            if (segment->Received() > 0)
                entry(*segment);
        return report;
    }
    for (uint16_t index : m_changed) {
        if (index >= m_segments.size())
            continue;
        entry(*m_segments[index]);
        // After reporting, the flag allows the segment to be queued again.
        m_segments[index]->SetReportFlag(1);
    }
    m_changed.clear();
    return report;
}

void VornSegmentManager::CreateTsSegments(const std::vector<std::string>& pieceUrls,
                                          const VornUrl& playlistUrl, const std::string& durationText,
                                          bool resuming) {
    m_playlistUrl = playlistUrl;
    m_durationText = durationText;
    m_tsMode = 1;
    m_fileCounter = 0;
    int32_t count = static_cast<int32_t>(pieceUrls.size());
    for (int32_t i = 0; i < count; ++i) {
        // Pieces chain in playlist order; the last has no successor. Each starts at 0 with an
        // unknown end and its own file number.
        int32_t next = i + 1 < count ? i + 1 : -1;
        AddSegment(std::make_unique<VornSegment>(this, m_fileCounter++, 0, UNKNOWN_SEGMENT_END, next,
                                                 pieceUrls[static_cast<size_t>(i)]));
    }
    // A resumed download leaves the existing table as it is.
    if (!resuming)
        SaveAll();
    m_engine->Log(LOG_LEVEL_DEBUG, "SegmentManager has Created " + std::to_string(count) + " TS-Segments.");
}

bool VornSegmentManager::MergeSegments() {
    return VornSegmentMerge(*this).Run();
}

std::wstring VornSegmentManager::TargetFolder() const {
    std::wstring folder = m_destinationFolder;
    // A category subfolder is added unless in pair mode or when the host's category setting is 2
    // or more.
    if (!m_pairMode && m_engine->CategoryFoldersSetting() < 2)
        folder += m_engine->CategoryOf(m_fileName) + L"/";
    return folder;
}

namespace {

// The hidden name of a download's work file: the target's name (cut so the whole stays within a file
// name's limit) and the work folder's own name, which tells two downloads of one name apart.
std::wstring workFileName(const std::wstring& fileName, const std::wstring& temporaryFolder) {
    std::wstring folder = temporaryFolder;
    // Windows names folders with either separator.
    while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\'))
        folder.pop_back();
    // find_last_of returns npos when there is no separator, and npos + 1 wraps to 0, so the whole
    // name is used, e.g. "/tmp/dl/job7/" gives "job7".
    std::wstring id = folder.substr(folder.find_last_of(L"/\\") + 1).substr(0, 40);
    // Example: "movie.mkv" in folder "job7" gives ".movie.mkv.job7" plus the fixed suffix.
    return L"." + fileName.substr(0, 120) + L"." + id + L".brellin-part";
}

} // namespace

bool VornSegmentManager::OpenWorkFile() {
    if (m_workFile->IsOpen())
        return true;
    // Playlist pieces write to their own files, never to a work file.
    if (IsTsMode())
        return false;
    if (m_fileName.empty())
        m_fileName = m_engine->DerivedFileName();
    std::wstring folder = TargetFolder();
    std::error_code error;
    // Errors are ignored here; a folder that could not be made shows when Create fails.
    std::filesystem::create_directories(std::filesystem::path(vornWideToUtf8(folder)), error);
    std::string path = vornWideToUtf8(folder + workFileName(m_fileName, m_temporaryFolder));
    // -1 passes an unknown size on to the work file.
    if (!m_workFile->Create(path, m_fileSize == UNKNOWN_FILE_SIZE ? -1 : m_fileSize)) {
        // errno is kept across the log call so the caller still sees why Create failed.
        const int error = errno;
        m_engine->Log(LOG_LEVEL_ERROR, "Can not create the work file " + path);
        errno = error;
        return false;
    }
    m_engine->Log(LOG_LEVEL_DEBUG, "Work file created: " + path);
    // The flush clock starts at creation, so the first unforced flush comes one interval later.
    m_lastFlush = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    return true;
}

bool VornSegmentManager::HasRoom(std::wstring& shortage) {
    if (m_roomChecked || IsTsMode() || m_fileSize == UNKNOWN_FILE_SIZE)
        return true;
    if (m_fileName.empty())
        m_fileName = m_engine->DerivedFileName();
    std::string folder = vornWideToUtf8(TargetFolder());
    int64_t held = 0;
    if (m_workFile->IsOpen()) {
        // With the work file open, its own folder is checked, and the blocks it already holds
        // count as covered.
        folder = m_workFile->Path().substr(0, m_workFile->Path().find_last_of('/') + 1);
        held = vornAllocatedBytes(m_workFile->Handle());
    }
    // The folder itself may not exist yet: its nearest existing parent lies on the same file system.
    std::filesystem::path probe(folder);
    std::error_code ignored;
    // has_relative_path stops the climb at the root, so the probe ends on the nearest existing
    // directory.
    while (probe.has_relative_path() && !std::filesystem::is_directory(probe, ignored))
        probe = probe.parent_path();
    int64_t available = 0;
    // A file system that cannot say passes; a full disk still shows when writing.
    if (!vornAvailableBytes(probe, available))
        return true;
    // Example: a size of 1,000,000 with 400,000 already allocated needs 600,000 free.
    const int64_t needed = m_fileSize - held;
    // Only room found is remembered: a shortage refuses every connection that asks after it too.
    m_roomChecked = needed <= available;
    if (m_roomChecked)
        return true;
    shortage = L"Not Enough Free Space on Disk: the File needs " + vornUtf8ToWide(vornSizeText(needed)) +
               L" but only " + vornUtf8ToWide(vornSizeText(available)) + L" are free in " +
               vornUtf8ToWide(folder);
    m_engine->Log(LOG_LEVEL_ERROR, "Not enough free space in " + folder + ": " + std::to_string(needed) +
                                       " bytes needed, " + std::to_string(available) + " free.");
    return false;
}

bool VornSegmentManager::Flush(bool force) {
    if (IsTsMode() || m_segments.empty() || !m_workFile->IsOpen())
        return true;
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    // Without force, calls within the interval return at once as success.
    if (!force && now - m_lastFlush < FLUSH_INTERVAL_MS)
        return true;
    m_lastFlush = now;
    bool moved = false;
    for (auto& segment : m_segments)
        moved = moved || segment->Stored() != segment->Received();
    if (!moved)
        return true;
    // The data first: the table may only claim bytes that are on the disk.
    if (!m_workFile->Sync()) {
        m_engine->Log(LOG_LEVEL_ERROR, "Can not flush the work file to the disk.");
        return false;
    }
    // Progress is marked stored only after the sync succeeded.
    for (auto& segment : m_segments)
        segment->MarkStored();
    return WriteTable();
}

void VornSegmentManager::PieceUrl(uint16_t index, VornUrl& url) const {
    // The index must name an existing segment.
    ResolvePieceUrl(m_playlistUrl, m_segments[index]->PieceUrl(), url);
}

void VornSegmentManager::ResolvePieceUrl(const VornUrl& playlistUrl, const std::string& piece, VornUrl& url) {
    // The scheme check ignores case by upper-casing at most the first six characters.
    std::string upper = vornToUpper(piece.substr(0, 6));
    std::string base = playlistUrl.HostWithPort(true, true);
    if (upper.starts_with("HTTP:") || upper.starts_with("HTTPS:"))
        url.Assign(piece);
    else if (piece.starts_with("//"))
        url.Assign(playlistUrl.Scheme() + ":" + piece); // a reference to another host
    else if (piece.starts_with("/"))
        url.Assign(base + piece);
    else
        url.Assign(base + playlistUrl.DirectoryOrRoot() + piece);
}
