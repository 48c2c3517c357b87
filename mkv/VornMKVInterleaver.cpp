/*
 * Writes the output's clusters by walking the video input's clusters in order and drawing audio
 * blocks from the audio input's block walk between video frames. Each frame becomes an Item
 * gathered in m_pending while its time fits the 16-bit offset from the current cluster time.
 * CloseCluster sizes the gathered items, records cue points for video key frames into the caller's
 * vector, and writes the items as one Cluster. Audio times are rescaled into the video's timecode
 * scale, and frame bytes and copied group children are copied from the inputs at their recorded
 * positions. Every size computed here must equal what WriteBlock writes.
 */
#include "mkv/VornMKVInterleaver.h"

#include "base/VornException.h"
#include "mkv/VornEbmlSizes.h"
#include "mkv/VornMKVWriter.h"
#include "mkv/VornMatroskaIds.h"
#include "mkv/VornMuxReporter.h"
#include "mkv/VornWebmReader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

using namespace vornmkv;

VornMKVInterleaver::VornMKVInterleaver(VornMKVWriter& output, VornWebmReader& video, VornWebmReader& audio,
                                       int64_t segmentDataStart, std::vector<VornCuePoint>& cuePoints,
                                       VornMuxReporter* reporter)
    : m_output(output), m_video(video), m_audio(audio), m_segmentDataStart(segmentDataStart),
      m_cuePoints(cuePoints), m_reporter(reporter) {}

// Stops at the first video cluster that fails to parse or the first failed write; progress reports
// a 1-based count after each cluster. With no video clusters nothing is written, not even audio.
bool VornMKVInterleaver::WriteClusters() {
    const size_t count = m_video.ClusterCount();
    for (size_t index = 0; index < count; ++index) {
        if (!WriteVideoCluster(index, index + 1 == count) || m_output.WriteFailed())
            return false;
        if (m_reporter)
            m_reporter->PostEvent(VornMuxReporter::EVENT_MUX_PROGRESS, std::to_string(index + 1));
    }
    return true;
}

bool VornMKVInterleaver::WriteVideoCluster(size_t index, bool last) {
    VornClusterEntry& cluster = m_video.Cluster(index);
    if (!m_video.ParseCluster(cluster))
        return false;
    // The cluster's timecode is the base that new items are measured against. For the first
    // cluster, TakeAudio with the lowest possible time stops after one audio block, whatever that
    // block's time.
    m_clusterTime = static_cast<int64_t>(cluster.timecode);
    // The output opens with the first audio block, ahead of the first video frame.
    if (index == 0)
        TakeAudio(std::numeric_limits<int64_t>::min(), false);
    for (size_t i = 0; i < cluster.blocks.size(); ++i) {
        // Item fields are block, time, video and cue; a key frame at a negative time gets no cue
        // point because cue times are stored unsigned.
        const VornBlockEntry& block = cluster.blocks[i];
        // Every key frame is a seek target, not only one that opens a cluster.
        Add({block, block.absoluteTimecode, true, block.keyframe && block.absoluteTimecode >= 0});
        // After each frame, audio is taken up to and including the first block at or past the
        // frame's time.
        TakeAudio(block.absoluteTimecode, false);
    }
    // The last cluster drains all remaining audio.
    if (last)
        TakeAudio(0, true);
    CloseCluster();
    m_video.ReleaseCluster(cluster);
    m_audio.ReleaseConsumedClusters();
    return true;
}

// The block that reaches untilTime is still added, so audio runs slightly ahead of the video. Both
// the time and the block duration are rescaled.
void VornMKVInterleaver::TakeAudio(int64_t untilTime, bool untilEnd) {
    while (std::optional<VornBlockEntry> block = m_audio.NextBlock()) {
        Item item{*block, AudioTicks(block->absoluteTimecode), false, false};
        item.block.blockDuration =
            static_cast<uint64_t>(AudioTicks(static_cast<int64_t>(block->blockDuration)));
        Add(item);
        if (!untilEnd && item.time >= untilTime)
            break;
    }
}

void VornMKVInterleaver::Add(const Item& item) {
    // A block timecode is 16 bits relative to its cluster. Where a block lies too far from the cluster
    // it would join (long audio after the video, or a gap), it opens a cluster of its own rather than
    // being written at a wrapped-round time.
    if (!Fits(item.time, m_clusterTime)) {
        CloseCluster();
        // A new cluster time is never negative; an item at a negative time that does not fit even
        // a cluster at 0 is dropped.
        m_clusterTime = std::max<int64_t>(item.time, 0);
        if (!Fits(item.time, m_clusterTime))
            return;
    }
    m_pending.push_back(item);
}

void VornMKVInterleaver::CloseCluster() {
    if (m_pending.empty())
        return;
    // The payload size is summed before anything is written, because the cluster's master header
    // carries it up front.
    const uint64_t timecode = static_cast<uint64_t>(m_clusterTime);
    uint64_t payload = unsignedElementSize(ID_TIMECODE, timecode);
    for (const Item& item : m_pending)
        payload += BlockSize(item);
    // A cue records the cluster's start relative to the segment data and the item's offset inside
    // the cluster payload, counted from after the Timecode element. If that element takes 3 bytes
    // and the first block 20, the second block sits at 23.
    const uint64_t start = static_cast<uint64_t>(m_output.OutputPosition() - m_segmentDataStart);
    uint64_t relative = unsignedElementSize(ID_TIMECODE, timecode);
    for (const Item& item : m_pending) {
        if (item.cue)
            m_cuePoints.push_back({static_cast<uint64_t>(item.time), start, 1, relative});
        relative += BlockSize(item);
    }
    m_output.WriteMasterHeader(ID_CLUSTER, payload);
    m_output.WriteUnsignedElement(ID_TIMECODE, timecode);
    for (const Item& item : m_pending)
        WriteBlock(item, static_cast<int16_t>(item.time - m_clusterTime));
    m_pending.clear();
    // The audio clusters the walk has finished with are freed once their blocks are written.
    m_audio.ReleaseConsumedClusters();
}

namespace {

// The Block payload is the frame plus the 4 header bytes WriteBlock writes, whatever the input's
// track field length. Copied children count in full. Duration and padding count only when nonzero,
// as WriteBlock writes them only then, and the padding element's size field is counted as one
// byte.
uint64_t groupPayload(const VornBlockEntry& block) {
    uint64_t payload = elementSize(ID_BLOCK, block.dataSize + 4) + block.copiedSize;
    if (block.blockDuration != 0)
        payload += unsignedElementSize(ID_BLOCK_DURATION, block.blockDuration);
    if (block.discardPadding != 0)
        payload += static_cast<uint64_t>(idLength(ID_DISCARD_PADDING) + 1 +
                                         VornMKVWriter::SignedLength(block.discardPadding));
    return payload;
}

} // namespace

uint64_t VornMKVInterleaver::BlockSize(const Item& item) const {
    if (item.block.elementId == ID_BLOCK_GROUP)
        return elementSize(ID_BLOCK_GROUP, groupPayload(item.block));
    return elementSize(ID_SIMPLE_BLOCK, item.block.dataSize + 4);
}

// Group children go out as duration, padding, Block, then the copied children. The block header is
// the kind's track type as a one-byte size, the 16-bit relative time and the input's flags.
void VornMKVInterleaver::WriteBlock(const Item& item, int16_t relative) {
    const VornBlockEntry& block = item.block;
    if (block.elementId == ID_BLOCK_GROUP) {
        m_output.WriteMasterHeader(ID_BLOCK_GROUP, groupPayload(block));
        if (block.blockDuration != 0)
            m_output.WriteUnsignedElement(ID_BLOCK_DURATION, block.blockDuration);
        if (block.discardPadding != 0)
            m_output.WriteSignedElement(ID_DISCARD_PADDING, block.discardPadding);
        m_output.WriteMasterHeader(ID_BLOCK, block.dataSize + 4);
    } else {
        m_output.WriteMasterHeader(ID_SIMPLE_BLOCK, block.dataSize + 4);
    }
    m_output.WriteSize(item.video ? VornWebmReader::TRACK_TYPE_VIDEO : VornWebmReader::TRACK_TYPE_AUDIO, 1);
    m_output.WriteUnsigned(static_cast<uint16_t>(relative), 2);
    m_output.WriteUnsigned(block.flags, 1);
    VornWebmReader& input = item.video ? m_video : m_audio;
    if (block.dataSize > 0)
        m_output.CopyFrom(input, block.dataPosition, block.dataSize);
    if (block.elementId == ID_BLOCK_GROUP && block.copiedSize > 0)
        CopyGroupChildren(input, block);
}

void VornMKVInterleaver::CopyGroupChildren(VornWebmReader& input, const VornBlockEntry& block) {
    // The group was walked when its cluster was parsed; walking it again finds the same children, and
    // anything else would leave the cluster's size wrong, so it counts as a corrupt input.
    const int64_t end = block.groupPosition + static_cast<int64_t>(block.groupSize);
    int64_t position = block.groupPosition;
    uint64_t left = block.copiedSize;
    // Walks until every copied byte is placed; each copied child, header included, must fit what
    // remains of copiedSize.
    while (position < end && left > 0) {
        const int64_t childStart = position;
        uint32_t id = 0;
        uint64_t size = 0;
        if (!input.ReadElementHeader(position, id, size) || size > static_cast<uint64_t>(end - position))
            VORN_THROW(801, 0, nullptr);
        position += static_cast<int64_t>(size);
        if (!VornClusters::CopiedGroupChild(id))
            continue;
        const uint64_t length = static_cast<uint64_t>(position - childStart);
        if (length > left)
            VORN_THROW(801, 0, nullptr);
        m_output.CopyFrom(input, childStart, length);
        left -= length;
    }
    if (left != 0)
        VORN_THROW(801, 0, nullptr);
}

// Rounds to nearest, with halves away from zero, using a 128-bit product so ticks times scale
// cannot overflow. With audio scale 1000000 and video scale 300000, 1 tick is 1000000 ns, and
// (1000000 + 150000) / 300000 gives 3; -1 gives -3. The result is clamped to half the int64 range
// either way.
int64_t VornMKVInterleaver::AudioTicks(int64_t ticks) const {
    const uint64_t from = m_audio.TimecodeScale();
    const uint64_t to = m_video.TimecodeScale();
    if (from == to)
        return ticks;
    // The output counts in the video's ticks; audio written with another scale would drift.
    __int128 nanoseconds = static_cast<__int128>(ticks) * from;
    __int128 half = to / 2;
    __int128 scaled = nanoseconds >= 0 ? (nanoseconds + half) / to : -((-nanoseconds + half) / to);
    scaled = std::clamp<__int128>(scaled, std::numeric_limits<int64_t>::min() / 2,
                                  std::numeric_limits<int64_t>::max() / 2);
    return static_cast<int64_t>(scaled);
}
