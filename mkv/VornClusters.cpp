/*
 * Keeps one input's clusters in file order as they are appended, and turns each into block entries
 * on demand. Parse walks a cluster's children, reading its Timecode and building an entry for each
 * SimpleBlock and BlockGroup; an unreadable or overlong child makes it answer false, while a
 * corrupt block inside throws code 801. NextBlock walks the blocks of all clusters in order,
 * parsing each cluster when it is reached and queuing its index in m_consumed once every block has
 * been handed out. ReleaseConsumed then frees those clusters' entries. A cluster that fails to
 * parse ends the walk for good.
 */
#include "mkv/VornClusters.h"

#include "base/VornException.h"
#include "mkv/VornMKVFile.h"
#include "mkv/VornMatroskaIds.h"

#include <utility>

using namespace vornmkv;

namespace {

// "Failed to parse Webm file"
[[noreturn]] void throwCorrupt(int line) {
    // The line number goes into the exception so that each corrupt case can be told apart.
    throw VornException(VornError(801, 0), nullptr, line, __FILE__);
}

} // namespace

VornClusters::VornClusters(VornMKVFile& file, uint8_t trackType) : m_file(file), m_trackType(trackType) {}

// Every entry takes the reader's track type as its track number; nothing is read from the file
// until Parse.
void VornClusters::Append(int64_t elementStart, int64_t dataStart, uint64_t dataSize) {
    VornClusterEntry cluster;
    cluster.elementStart = elementStart;
    cluster.dataStart = dataStart;
    cluster.dataSize = dataSize;
    cluster.trackNumber = m_trackType;
    m_clusters.push_back(std::move(cluster));
}

bool VornClusters::Parse(VornClusterEntry& cluster) {
    if (cluster.parsed)
        return true;
    // Clears entries left by a parse that threw midway, so a retry does not append the same blocks
    // twice.
    Release(cluster);
    const int64_t end = cluster.dataStart + static_cast<int64_t>(cluster.dataSize);
    int64_t position = cluster.dataStart;
    while (position < end) {
        uint32_t id = 0;
        uint64_t size = 0;
        // The payload must fit both what is left of the cluster and what is left of the file; an
        // UNKNOWN_SIZE child fails both tests.
        bool fits = m_file.ReadElementHeader(position, id, size) &&
                    size <= static_cast<uint64_t>(end - position) &&
                    size <= m_file.FileSize() - static_cast<uint64_t>(position);
        // A block that would end past the file is the tail of a broken download, not a frame.
        if (!fits || !ParseChild(cluster, id, position, size)) {
            Release(cluster);
            return false;
        }
        // ReadElementHeader has already moved position past the header, so adding the payload size
        // lands on the next child.
        position += static_cast<int64_t>(size);
    }
    cluster.parsed = true;
    return true;
}

// A block takes the cluster timecode read so far, so a Timecode that comes after some blocks does
// not reach them. A Timecode payload over 8 bytes fails the parse, and other children are skipped.
bool VornClusters::ParseChild(VornClusterEntry& cluster, uint32_t id, int64_t position, uint64_t size) {
    if (id == ID_TIMECODE)
        return m_file.ReadUnsignedPayload(position, size, cluster.timecode);
    if (id == ID_SIMPLE_BLOCK || id == ID_BLOCK_GROUP)
        cluster.blocks.push_back(BuildBlock(id, position, size, cluster.timecode));
    return true;
}

void VornClusters::Release(VornClusterEntry& cluster) {
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<VornBlockEntry>().swap(cluster.blocks);
    cluster.parsed = false;
    cluster.nextBlock = 0;
}

VornBlockEntry VornClusters::BuildBlock(uint32_t id, int64_t position, uint64_t size,
                                        uint64_t clusterTimecode) {
    VornBlockEntry block;
    block.elementId = id;
    block.trackNumber = m_trackType;
    if (id == ID_SIMPLE_BLOCK)
        ReadBlockHeader(position, size, block);
    else
        ReadBlockGroup(position, size, block);
    // Inside a Block the top flag bit is reserved: a group's frame is a key frame when it refers to
    // no other frame.
    block.keyframe = id == ID_SIMPLE_BLOCK ? (block.flags & 0x80) != 0 : !block.referenced;
    // Wrapping arithmetic: a hostile cluster timecode near the top of the range must not overflow.
    block.absoluteTimecode =
        static_cast<int64_t>(clusterTimecode + static_cast<uint64_t>(int64_t{block.relativeTimecode}));
    return block;
}

// Only the first Block's header is used and later ones are skipped. copiedSize sums whole copied
// children, header bytes included, and any ReferenceBlock marks the frame as referring to another.
void VornClusters::ReadBlockGroup(int64_t position, uint64_t size, VornBlockEntry& block) {
    const int64_t end = position + static_cast<int64_t>(size);
    block.groupPosition = position;
    block.groupSize = size;
    bool haveBlock = false;
    while (position < end) {
        const int64_t childStart = position;
        uint32_t id = 0;
        uint64_t childSize = 0;
        // Each child must lie inside the group, which Parse has already bounded by its cluster and
        // by the file.
        if (!m_file.ReadElementHeader(position, id, childSize) ||
            childSize > static_cast<uint64_t>(end - position))
            throwCorrupt(__LINE__);
        if (id == ID_BLOCK_DURATION && !m_file.ReadUnsignedPayload(position, childSize, block.blockDuration))
            throwCorrupt(__LINE__);
        if (id == ID_DISCARD_PADDING && !m_file.ReadSignedPayload(position, childSize, block.discardPadding))
            throwCorrupt(__LINE__);
        if (id == ID_BLOCK && !haveBlock) {
            ReadBlockHeader(position, childSize, block);
            haveBlock = true;
        }
        position += static_cast<int64_t>(childSize);
        // For a child with a 1-byte ID, a 1-byte size and 3 payload bytes, position - childStart
        // is 5, and all 5 count.
        if (CopiedGroupChild(id))
            block.copiedSize += static_cast<uint64_t>(position - childStart);
        if (id == ID_REFERENCE_BLOCK)
            block.referenced = true;
    }
    // A group without its Block would be written as a frame with no header.
    if (!haveBlock)
        throwCorrupt(__LINE__);
}

// Layout: the track number as an EBML size of length L, a signed 16-bit relative timecode, a flags
// byte, then the frame. With L = 1 the header is 4 bytes, so a 10-byte block gives 6 frame bytes
// starting 4 bytes in.
void VornClusters::ReadBlockHeader(int64_t position, uint64_t size, VornBlockEntry& block) {
    uint64_t storedTrack = 0;
    int length = 0;
    if (!m_file.ReadSize(position, storedTrack, length))
        throwCorrupt(__LINE__);
    const uint64_t headerSize = static_cast<uint64_t>(length) + 3;
    // Shorter than its own header: the frame size would wrap round.
    if (size < headerSize)
        throwCorrupt(__LINE__);
    uint8_t flags = 0;
    if (!m_file.ReadSigned16(position + length, block.relativeTimecode) ||
        !m_file.ReadBytes(position + length + 2, 1, &flags))
        throwCorrupt(__LINE__);
    block.flags = flags;
    block.dataPosition = position + static_cast<int64_t>(headerSize);
    block.dataSize = size - headerSize;
}

// Hands out copies of the entries. A cluster that fails to parse sets m_exhausted, so every later
// call answers none; a throw from Parse reaches the caller with m_current unchanged. A cluster's
// index joins m_consumed only after its last block has gone out.
std::optional<VornBlockEntry> VornClusters::NextBlock() {
    while (!m_exhausted && m_current < m_clusters.size()) {
        VornClusterEntry& cluster = m_clusters[m_current];
        if (!cluster.parsed && !Parse(cluster)) {
            m_exhausted = true;
            ++m_current;
            return std::nullopt;
        }
        if (cluster.nextBlock < cluster.blocks.size())
            return cluster.blocks[cluster.nextBlock++];
        m_consumed.push_back(m_current);
        ++m_current;
    }
    return std::nullopt;
}

bool VornClusters::CopiedGroupChild(uint32_t id) {
    return id == ID_REFERENCE_BLOCK || id == ID_BLOCK_ADDITIONS;
}

// The index list is cleared, so each consumed cluster is released once.
void VornClusters::ReleaseConsumed() {
    for (size_t index : m_consumed)
        Release(m_clusters[index]);
    m_consumed.clear();
}
