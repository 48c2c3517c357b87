#pragma once

#include "engine/VornEngineTypes.h"

#include <cstdint>
#include <string>

class VornSegmentManager;
class VornSegmentClient;

// While the file size is unknown the (only) segment ends here.
inline constexpr int64_t UNKNOWN_SEGMENT_END = UNKNOWN_FILE_SIZE - 1;

enum class VornSegmentStatus : int32_t {
    // A connection works on it.
    SEGMENT_ACTIVE = 0,
    // Waiting for a connection.
    SEGMENT_PENDING = 1,
    SEGMENT_COMPLETED = 2,
};
using enum VornSegmentStatus;

// One byte range of the target file with its progress. Its bytes go into the download's work file at the
// range's offsets; a playlist piece, whose place in the file is unknown until the pieces before it are
// complete, has a segment file of its own: "seg.x" + file number in the temporary folder.
class VornSegment {
public:
    VornSegment(VornSegmentManager* manager, uint16_t fileNumber, int64_t start, int64_t end, int32_t next,
                std::string pieceUrl = {});
    virtual ~VornSegment() = default;

    std::wstring SegmentFilePath() const;
    // Counts n freshly written bytes; true when the segment is now complete.
    bool AddProgress(int64_t n);
    void SetStatus(VornSegmentStatus status, bool fromProgress);
    void SetEnd(int64_t end, bool persist);
    void SetProgress(int64_t received, VornSegmentStatus status);
    // A non-null connection takes the segment; null is the connection's close letting go of it.
    void Attach(VornSegmentClient* connection);
    // The attached connection's id text, or a single blank.
    std::string ConnectionNumberText() const;

    int64_t RemainingBytes() const { return m_length - m_received; }
    bool IsCompleted() const { return m_status == SEGMENT_COMPLETED; }

    // The piece's URL text (TS mode), empty otherwise.
    const std::string& PieceUrl() const { return m_pieceUrl; }
    // Offsets in the target file: the first byte and the last (inclusive; UNKNOWN_SEGMENT_END while the
    // size is unknown).
    int64_t Start() const { return m_start; }
    int64_t End() const { return m_end; }
    int64_t Length() const { return m_length; }
    int64_t Received() const { return m_received; }
    // The part of Received that the table holds: never more than has been flushed to the disk.
    int64_t Stored() const { return m_stored; }
    uint16_t FileNumber() const { return m_fileNumber; }
    // Its position in the manager's vector, and that of the range that follows it in the file (-1: none).
    uint16_t Index() const { return m_index; }
    int32_t Next() const { return m_next; }
    VornSegmentStatus Status() const { return m_status; }
    VornSegmentClient* Connection() const { return m_connection; }

    // --- the manager's keeping of its vector and table ---
    void SetIndex(uint16_t index) { m_index = index; }
    void SetNext(int32_t next) { m_next = next; }
    // The segment at removed left the vector: the indexes above it move down by one.
    void ShiftAfterRemoval(uint16_t removed);
    // 1 while the segment is not in the manager's list of changed segments.
    int32_t ReportFlag() const { return m_reportFlag; }
    void SetReportFlag(int32_t flag) { m_reportFlag = flag; }
    // The table now holds all received bytes.
    void MarkStored() { m_stored = m_received; }
    // A rollback gives a completed range more bytes to fetch: it is pending, its completion uncounted.
    void Reopen();
    // A playlist piece fetched again from its start, its length unknown again (its file is gone).
    void RestartPiece();
    // What a loaded table claims for the range, before the manager has checked it against the work file.
    void SetReceivedFromTable(int64_t received) { m_received = received; }
    // The progress the manager found trustworthy on loading (the table's claim, or the size of a piece's
    // file); true when that completes the segment, whose completion the manager then counts.
    bool Restore(int64_t received);
    // The connection working on it lets go of it (the manager drops the segment or every segment).
    void LetGoOfConnection();

private:
    void DetachConnection();

    int32_t m_reportFlag = 1;
    std::string m_pieceUrl;
    int64_t m_start = 0;
    int64_t m_received = 0;
    int64_t m_stored = 0;
    int64_t m_end = 0;
    int64_t m_length = 0;
    uint16_t m_fileNumber = 0;
    uint16_t m_index = 0;
    int32_t m_next = -1;
    VornSegmentStatus m_status = SEGMENT_PENDING;
    VornSegmentManager* m_manager = nullptr;
    VornSegmentClient* m_connection = nullptr;
};
