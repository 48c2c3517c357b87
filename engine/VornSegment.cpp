/*
 * Keeps one byte range's progress and status and reports each change to its manager, which holds
 * the download's total, the count of completed segments and the list of changed ones. Status
 * changes go through SetStatus, which keeps the completion count balanced. Attaching a connection
 * makes a range active. Letting go makes it completed, pending or a candidate for the manager's
 * rollback.
 */
#include "engine/VornSegment.h"

#include "engine/VornSegmentClient.h"
#include "engine/VornSegmentManager.h"

#include <algorithm>

// End is inclusive: start 100 and end 199 give a length of 100.
VornSegment::VornSegment(VornSegmentManager* manager, uint16_t fileNumber, int64_t start, int64_t end,
                         int32_t next, std::string pieceUrl)
    : m_pieceUrl(std::move(pieceUrl)), m_start(start), m_end(end), m_length(end - start + 1),
      m_fileNumber(fileNumber), m_next(next), m_manager(manager) {
    if (manager->IsTsMode())
        m_index = fileNumber;
}

std::wstring VornSegment::SegmentFilePath() const {
    return m_manager->TemporaryFolder() + L"seg.x" + std::to_wstring(m_fileNumber);
}

bool VornSegment::AddProgress(int64_t n) {
    m_received += n;
    m_manager->AddDownloaded(n);
    m_manager->MarkChanged(m_index);
    if (m_received >= m_length) {
        SetStatus(SEGMENT_COMPLETED, true);
        return true;
    }
    // Close to its end, the range lets the manager try its special rollback.
    if (m_length - m_received < VornSegmentManager::ROLLBACK_WINDOW)
        m_manager->SpecialRollBack(this);
    return false;
}

void VornSegment::SetStatus(VornSegmentStatus status, bool fromProgress) {
    // Repeating the same status changes nothing, so no completion is counted twice.
    if (status == m_status)
        return;
    VornSegmentStatus old = m_status;
    m_status = status;
    if (old == SEGMENT_COMPLETED)
        m_manager->UncountCompletion(this);
    if (status == SEGMENT_COMPLETED)
        m_manager->CountCompletion(this);
    // Progress only marks the segment changed; other changes let the manager check whether the
    // download finished.
    if (fromProgress)
        m_manager->MarkChanged(m_index);
    else
        m_manager->CheckFinished();
}

void VornSegment::SetEnd(int64_t end, bool persist) {
    m_end = end;
    m_length = end - m_start + 1;
    // A lower end can complete the range: start 0, received 500 and a new end of 399 give a length
    // of 400, which is already met.
    if (m_received >= m_length && m_status != SEGMENT_COMPLETED)
        SetStatus(SEGMENT_COMPLETED, false);
    if (persist && m_manager->IsTsMode())
        m_manager->UpdateTsRecord(m_index);
}

void VornSegment::SetProgress(int64_t received, VornSegmentStatus status) {
    // Received is clamped to [0, length]. The manager's total moves by the difference, and stored
    // never exceeds received.
    if (received > m_length)
        received = m_length;
    if (received < 0)
        received = 0;
    m_manager->AddDownloaded(received - m_received);
    m_received = received;
    m_stored = std::min(m_stored, received);
    if (m_received == m_length)
        status = SEGMENT_COMPLETED;
    SetStatus(status, false);
}

void VornSegment::Attach(VornSegmentClient* connection) {
    if (connection) {
        m_connection = connection;
        if (m_status != SEGMENT_ACTIVE)
            SetStatus(SEGMENT_ACTIVE, false);
        return;
    }
    DetachConnection();
    if (m_received >= m_length) {
        SetStatus(SEGMENT_COMPLETED, false);
        return;
    }
    // The first range keeps its place while others exist; it waits for the next connection.
    if (m_manager->IsTsMode() || m_received > 0 || (m_index == 0 && m_manager->SegmentCount() > 1)) {
        SetStatus(SEGMENT_PENDING, false);
        return;
    }
    m_manager->RollBackSegment(this);
}

void VornSegment::ShiftAfterRemoval(uint16_t removed) {
    // Example: with index 2 removed, index 5 becomes 4 and next 3 becomes 2. A next of -1 stays
    // -1.
    if (m_index > removed)
        --m_index;
    if (m_next > removed)
        --m_next;
}

void VornSegment::Reopen() {
    if (m_status == SEGMENT_COMPLETED) {
        // The status is set directly, so unlike SetStatus no finish check follows.
        m_status = SEGMENT_PENDING;
        m_manager->UncountCompletion(this);
    }
}

void VornSegment::RestartPiece() {
    m_stored = 0;
    m_end = UNKNOWN_SEGMENT_END;
    // The length becomes that of a range running to the unknown-size end.
    m_length = UNKNOWN_SEGMENT_END - m_start + 1;
    if (m_status == SEGMENT_COMPLETED)
        m_manager->UncountCompletion(this);
    m_received = 0;
    m_status = SEGMENT_PENDING;
}

bool VornSegment::Restore(int64_t received) {
    m_received = received;
    // True only when this value completes a segment not yet marked completed, so the manager
    // counts it once.
    if (received != m_length || m_status == SEGMENT_COMPLETED)
        return false;
    m_status = SEGMENT_COMPLETED;
    return true;
}

void VornSegment::LetGoOfConnection() {
    if (m_connection) {
        m_connection->ReleaseSegment();
        m_connection = nullptr;
    }
}

void VornSegment::DetachConnection() {
    VornSegmentClient* connection = m_connection;
    // The pointer is cleared before ReleaseSegment, so during that call the segment already has no
    // connection.
    m_connection = nullptr;
    if (connection)
        connection->ReleaseSegment();
}

std::string VornSegment::ConnectionNumberText() const {
    return m_connection ? m_connection->IdText() : " ";
}
