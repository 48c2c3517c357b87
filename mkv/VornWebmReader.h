#pragma once

#include "mkv/VornClusters.h"
#include "mkv/VornMKVFile.h"

#include <cstdint>
#include <optional>
#include <string>

// Where an element's payload lies in the input; size 0 when the element is absent.
struct VornPayloadRef {
    int64_t position = 0;
    uint64_t size = 0;
};

// Reads one single-track WebM input: the EBML framing, the Segment's Info and first TrackEntry, and the
// list of its clusters, whose blocks are read only when asked for. Media data is never copied: blocks
// are positions and sizes in this file.
class VornWebmReader : public VornMKVFile {
public:
    static constexpr uint32_t TRACK_TYPE_VIDEO = 1;
    static constexpr uint32_t TRACK_TYPE_AUDIO = 2;
    static constexpr uint64_t DEFAULT_TIMECODE_SCALE = 1000000;

    // Opens the file; nothing is parsed yet.
    VornWebmReader(const std::wstring& path, uint32_t expectedTrackType);

    // Reads the framing, Info, Tracks and the cluster list. Never throws; on false the clusters found
    // before the failure stay in the list.
    bool Parse();
    size_t ClusterCount() const { return m_clusters.Count(); }
    VornClusterEntry& Cluster(size_t index) { return m_clusters.At(index); }
    // Throws code 801 on a corrupt block.
    bool ParseCluster(VornClusterEntry& cluster) { return m_clusters.Parse(cluster); }
    void ReleaseCluster(VornClusterEntry& cluster) { m_clusters.Release(cluster); }
    std::optional<VornBlockEntry> NextBlock() { return m_clusters.NextBlock(); }
    void ReleaseConsumedClusters() { m_clusters.ReleaseConsumed(); }

    uint32_t ExpectedTrackType() const { return m_expectedTrackType; }
    uint64_t TimecodeScale() const { return m_timecodeScale; }
    double Duration() const { return m_duration; }
    uint64_t DefaultDuration() const { return m_defaultDuration; }
    uint64_t FlagLacing() const { return m_flagLacing; }
    uint64_t CodecDelay() const { return m_codecDelay; }
    uint64_t SeekPreRoll() const { return m_seekPreRoll; }
    const std::string& CodecId() const { return m_codecId; }
    const VornPayloadRef& CodecPrivate() const { return m_codecPrivate; }
    const VornPayloadRef& VideoSettings() const { return m_videoSettings; }
    const VornPayloadRef& AudioSettings() const { return m_audioSettings; }
    const VornPayloadRef& ContentEncodings() const { return m_contentEncodings; }
    int64_t SegmentDataStart() const { return m_segmentDataStart; }
    uint64_t SegmentSize() const { return m_segmentSize; }
    int64_t SegmentEnd() const { return m_segmentEnd; }
    // Whether the first TrackEntry was read and matched the expected type.
    bool TrackEntryRead() const { return m_trackEntryRead; }

private:
    bool ParseFraming();
    bool ParseSegmentChildren();
    // The extent of a Cluster written with an unknown size.
    uint64_t UnknownClusterSize(int64_t dataStart);
    static bool IsSegmentLevel(uint32_t id);
    double DurationFromBlocks();
    bool ParseInfo(int64_t position, uint64_t size);
    bool ParseTracks(int64_t position, uint64_t size);
    bool ParseTrackEntry(int64_t position, uint64_t size);
    bool ReadTrackChild(uint32_t id, int64_t position, uint64_t size, bool& sawType);

    uint32_t m_expectedTrackType;
    VornClusters m_clusters;
    uint64_t m_timecodeScale = DEFAULT_TIMECODE_SCALE;
    double m_duration = 0;
    uint64_t m_defaultDuration = 0;
    uint64_t m_flagLacing = 0;
    uint64_t m_codecDelay = 0;
    uint64_t m_seekPreRoll = 0;
    std::string m_codecId;
    VornPayloadRef m_codecPrivate;
    VornPayloadRef m_videoSettings;
    VornPayloadRef m_audioSettings;
    VornPayloadRef m_contentEncodings;
    int64_t m_segmentDataStart = 0;
    uint64_t m_segmentSize = 0;
    int64_t m_segmentEnd = 0;
    bool m_sawInfo = false;
    bool m_trackEntryRead = false;
};
