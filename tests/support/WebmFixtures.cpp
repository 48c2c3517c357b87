/*
 * Builds small WebM byte strings from Track, Block and Cluster descriptions, writes long ones
 * straight to a file, and parses bytes back into a tree of Nodes for tests to inspect. Every
 * builder nests through element(), which joins an ID, a size and a payload. walk() reads the same
 * encoding with readVint and descends only into the IDs in masters(), and blocksOf turns a parsed
 * cluster's blocks back into OutputBlocks. The other helpers run shell commands that make files
 * with ffmpeg, or rewrite cluster sizes in finished bytes.
 */
#include "tests/support/WebmFixtures.h"

#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <fstream>
#include <set>

namespace webmfix {

namespace {

// Smallest byte count, 1 to 8, that holds the value: 0 and 255 take 1, 256 takes 2.
int fewestBytes(uint64_t value) {
    int length = 1;
    while (length < 8 && (value >> (8 * length)) != 0)
        ++length;
    return length;
}

// IDs keep their length marker inside the number, so the count of significant bytes is the encoded
// length: 0xAE takes 1, 0x4DBB 2, 0x2AD7B1 3, 0x18538067 4.
int idBytes(uint32_t id) {
    return id < 0x100 ? 1 : id < 0x10000 ? 2 : id < 0x1000000 ? 3 : 4;
}

// Segment, SeekHead, Seek, Info, Tracks, TrackEntry, Cluster, BlockGroup, Cues, CuePoint,
// CueTrackPositions and the EBML header: the masters the tests look inside.
const std::set<uint32_t>& masters() {
    // walk() recurses only into these IDs; every other element, the 0xA1 and 0xA3 blocks included,
    // stays a leaf of raw bytes.
    static const std::set<uint32_t> ids = {0x18538067, 0x114D9B74, 0x4DBB,     0x1549A966,
                                           0x1654AE6B, 0xAE,       0x1F43B675, 0xA0,
                                           0x1C53BB6B, 0xBB,       0xB7,       0x1A45DFA3};
    return ids;
}

// Optional fields are written only when non-zero or non-empty, so a zero default duration, codec
// delay or seek pre-roll is left out; settings go under 0xE0 for track type 1 and 0xE1 for any
// other type.
std::string trackEntryPayload(const Track& track) {
    std::string entry = uintElement(0xD7, 7) + uintElement(0x73C5, 123456789);
    if (track.withType)
        entry += uintElement(0x83, track.type);
    entry += stringElement(0x86, track.codecId) + uintElement(0x9C, 0) + stringElement(0x22B59C, "und");
    if (track.defaultDuration)
        entry += uintElement(0x23E383, track.defaultDuration);
    if (track.codecDelay)
        entry += uintElement(0x56AA, track.codecDelay);
    if (track.seekPreRoll)
        entry += uintElement(0x56BB, track.seekPreRoll);
    if (!track.codecPrivate.empty())
        entry += element(0x63A2, track.codecPrivate);
    if (!track.settings.empty())
        entry += element(track.type == 1 ? 0xE0 : 0xE1, track.settings);
    return entry;
}

} // namespace

// Writes the low `bytes` bytes, most significant first: bigEndian(0x0102, 3) gives 00 01 02;
// higher bytes are dropped.
std::string bigEndian(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string ebmlId(uint32_t id) {
    return bigEndian(id, idBytes(id));
}

// With length 0 the shortest length is chosen whose data bits hold the value without being all
// ones: 126 fits one byte as 0xFE, but 127 would fill all seven bits, so it takes two bytes, 0x40
// 0x7F. The marker bit 1 << (7 * length) is ORed in above the data bits.
std::string ebmlSize(uint64_t value, int length) {
    if (length == 0) {
        length = 1;
        while (length < 8 && value > (uint64_t{1} << (7 * length)) - 2)
            ++length;
    }
    return bigEndian(value | (uint64_t{1} << (7 * length)), length);
}

std::string element(uint32_t id, const std::string& payload, int sizeLength) {
    return ebmlId(id) + ebmlSize(payload.size(), sizeLength) + payload;
}

std::string uintElement(uint32_t id, uint64_t value) {
    return element(id, bigEndian(value, fewestBytes(value)));
}

std::string floatElement(uint32_t id, double value, int bytes) {
    if (bytes == 4)
        return element(id, bigEndian(std::bit_cast<uint32_t>(static_cast<float>(value)), 4));
    return element(id, bigEndian(std::bit_cast<uint64_t>(value), 8));
}

std::string stringElement(uint32_t id, const std::string& text) {
    return element(id, text);
}

std::string ebmlHeader(const std::string& docType) {
    return element(0x1A45DFA3, uintElement(0x4286, 1) + uintElement(0x42F7, 1) + uintElement(0x42F2, 4) +
                                   uintElement(0x42F3, 8) + stringElement(0x4282, docType) +
                                   uintElement(0x4287, 4) + uintElement(0x4285, 2));
}

std::string blockElement(const Block& block) {
    // The body is the track number as a size-style number of trackLength bytes (0 picks the
    // shortest), the 16-bit relative time, one flags byte and the frame data.
    std::string body = ebmlSize(block.storedTrack, block.trackLength) +
                       bigEndian(static_cast<uint16_t>(block.relative), 2) + static_cast<char>(block.flags) +
                       block.data;
    // Without group the body stands alone in 0xA3; otherwise it goes into 0xA1 inside 0xA0, with
    // duration, discard padding, reference and additions added only when set.
    if (!block.group)
        return element(0xA3, body);
    std::string group;
    if (block.duration)
        group += uintElement(0x9B, block.duration);
    if (block.discardPadding)
        group += element(0x75A2, bigEndian(static_cast<uint64_t>(block.discardPadding), 8));
    group += element(0xA1, body);
    if (block.referenced)
        group += element(0xFB, bigEndian(static_cast<uint16_t>(block.reference), 2));
    if (!block.additions.empty())
        group += element(0x75A1, element(0xA6, uintElement(0xEE, 1) + element(0xA5, block.additions)));
    return element(0xA0, group);
}

std::string clusterElement(const Cluster& cluster) {
    std::string payload = uintElement(0xE7, cluster.timecode);
    for (const Block& block : cluster.blocks)
        payload += blockElement(block);
    // unknownSize writes a fixed eight-byte size field in place of the payload length; the payload
    // is the same.
    if (cluster.unknownSize)
        return ebmlId(0x1F43B675) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + payload;
    return element(0x1F43B675, payload);
}

std::string infoElement(uint64_t timecodeScale, double duration) {
    std::string payload;
    // A zero timecodeScale leaves that element out and a negative duration leaves the duration
    // out, so tests can build files lacking either.
    if (timecodeScale)
        payload += uintElement(0x2AD7B1, timecodeScale);
    payload += stringElement(0x4D80, "fixture") + stringElement(0x5741, "fixture");
    if (duration >= 0)
        payload += floatElement(0x4489, duration);
    return element(0x1549A966, payload);
}

std::string tracksElement(const Track& track) {
    return element(0x1654AE6B, element(0xAE, trackEntryPayload(track)));
}

std::string buildWebm(const Webm& webm) {
    // With a known size the segment's size field always takes eight bytes.
    std::string segment = infoElement(webm.timecodeScale, webm.duration) + tracksElement(webm.track);
    for (const Cluster& cluster : webm.clusters)
        segment += clusterElement(cluster);
    std::string out = ebmlHeader();
    if (webm.voidAfterHeader)
        out += element(0xEC, std::string(5, '\0'));
    if (webm.unknownSegmentSize)
        return out + ebmlId(0x18538067) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + segment;
    return out + element(0x18538067, segment, 8);
}

Webm videoWebm(const std::vector<Cluster>& clusters) {
    Webm webm;
    webm.track.type = 1;
    webm.track.codecId = "V_VP9";
    webm.track.settings = uintElement(0xB0, 64) + uintElement(0xBA, 48);
    webm.track.defaultDuration = 40000000;
    webm.clusters = clusters;
    return webm;
}

Webm audioWebm(const std::vector<Cluster>& clusters) {
    Webm webm;
    webm.track.type = 2;
    webm.track.codecId = "A_OPUS";
    webm.track.codecPrivate = "OpusHead-private";
    webm.track.settings = uintElement(0x9F, 2) + floatElement(0xB5, 48000.0);
    webm.track.codecDelay = 6500000;
    webm.track.seekPreRoll = 80000000;
    webm.clusters = clusters;
    return webm;
}

// Cluster c starts at c * blockCount * step and block b sits b * step after it; with keyframes
// only block 0 gets flags 0x80. Example: 10 blocks with step 40 put cluster 2 at 800 and its block
// 3 at 120, filled with 'a' + 5, 'f'. relative is cast to int16, so b * step must stay within
// 32767.
std::vector<Cluster> regularClusters(int clusterCount, int blockCount, int step, size_t frameSize,
                                     bool keyframes) {
    std::vector<Cluster> clusters;
    for (int c = 0; c < clusterCount; ++c) {
        Cluster cluster;
        cluster.timecode = static_cast<uint64_t>(c) * blockCount * step;
        for (int b = 0; b < blockCount; ++b) {
            Block block;
            block.relative = static_cast<int16_t>(b * step);
            block.flags = (keyframes && b == 0) ? 0x80 : 0x00;
            block.data = std::string(frameSize, static_cast<char>('a' + (c + b) % 26));
            cluster.blocks.push_back(block);
        }
        clusters.push_back(cluster);
    }
    return clusters;
}

void writeLongWebm(const std::filesystem::path& path, const Track& track, int clusterCount, int blockCount,
                   int step, size_t frameSize) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The segment size is first written as 1 in eight bytes and patched once the clusters are out,
    // so the file is never held in memory; the fixed width keeps the patch from shifting any data.
    out << ebmlHeader() << ebmlId(0x18538067);
    const std::streamoff sizeAt = out.tellp();
    out << ebmlSize(1, 8);
    const std::streamoff dataStart = out.tellp();
    // Duration is in timecode units at scale 1000000: 3 clusters of 10 blocks with step 40 give
    // 1200.
    const double duration = static_cast<double>(clusterCount) * blockCount * step;
    out << infoElement(1000000, duration) << tracksElement(track);
    std::vector<Cluster> one = regularClusters(1, blockCount, step, frameSize, true);
    // One cluster is built once and only its timecode changes per copy, so every cluster carries
    // the same frames.
    for (int c = 0; c < clusterCount; ++c) {
        one[0].timecode = static_cast<uint64_t>(c) * blockCount * step;
        out << clusterElement(one[0]);
    }
    const uint64_t segmentSize = static_cast<uint64_t>(out.tellp() - dataStart);
    out.seekp(sizeAt);
    out << ebmlSize(segmentSize, 8);
}

// Searches direct children only; the returned pointer stays valid while the parent's children are
// unchanged.
const Node* Node::Child(uint32_t wanted) const {
    for (const Node& node : children) {
        if (node.id == wanted)
            return &node;
    }
    return nullptr;
}

std::vector<const Node*> Node::All(uint32_t wanted) const {
    std::vector<const Node*> found;
    for (const Node& node : children) {
        if (node.id == wanted)
            found.push_back(&node);
    }
    return found;
}

namespace {

// The length is 1 plus the leading zero bits of the first byte. A zero first byte is refused, and
// so is a number that runs past the end. IDs keep the marker so they equal constants such as
// 0x1A45DFA3. Sizes drop it: for 0x40 0x7F the first byte is masked with 0xFF >> 2, giving 127.
bool readVint(const std::string& bytes, uint64_t& position, uint64_t& value, int& length, bool keepMarker) {
    if (position >= bytes.size())
        return false;
    const uint8_t first = static_cast<uint8_t>(bytes[position]);
    if (first == 0)
        return false;
    length = 1 + std::countl_zero(first);
    if (position + length > bytes.size())
        return false;
    value = keepMarker ? first : (first & (0xFF >> length));
    for (int i = 1; i < length; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[position + i]);
    position += length;
    return true;
}

} // namespace

std::vector<Node> walk(const std::string& bytes, uint64_t start, uint64_t end) {
    std::vector<Node> nodes;
    uint64_t position = start;
    while (position < end) {
        Node node;
        node.start = position;
        uint64_t id = 0;
        int idLength = 0;
        // An element whose ID or size cannot be read, or whose size runs past end, fails the test
        // and returns the elements read so far; children are bounded by their parent's data.
        if (!readVint(bytes, position, id, idLength, true) ||
            !readVint(bytes, position, node.size, node.sizeLength, false) || node.size > end - position) {
            ADD_FAILURE() << "element at " << node.start << " does not fit before " << end;
            return nodes;
        }
        node.id = static_cast<uint32_t>(id);
        node.dataStart = position;
        if (masters().count(node.id))
            node.children = walk(bytes, node.dataStart, node.dataStart + node.size);
        position = node.dataStart + node.size;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

uint64_t uintOf(const std::string& bytes, const Node& node) {
    uint64_t value = 0;
    for (uint64_t i = 0; i < node.size; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[node.dataStart + i]);
    return value;
}

std::string bytesOf(const std::string& bytes, const Node& node) {
    return bytes.substr(node.dataStart, node.size);
}

std::vector<OutputBlock> blocksOf(const std::string& bytes, const Node& cluster) {
    std::vector<OutputBlock> blocks;
    const Node* timecode = cluster.Child(0xE7);
    // Only 0xA0 groups and 0xA3 blocks give output, and a group without 0xA1 is skipped; the
    // relative time is read as signed 16 bits and the data runs from after the flags byte to the
    // block's end.
    for (const Node& child : cluster.children) {
        const Node* block = &child;
        OutputBlock out;
        if (child.id == 0xA0) {
            out.group = true;
            block = child.Child(0xA1);
            if (const Node* duration = child.Child(0x9B))
                out.duration = uintOf(bytes, *duration);
        } else if (child.id != 0xA3) {
            continue;
        }
        if (!block)
            continue;
        uint64_t position = block->dataStart;
        int length = 0;
        readVint(bytes, position, out.track, length, false);
        out.relative = static_cast<int16_t>((static_cast<uint8_t>(bytes[position]) << 8) |
                                            static_cast<uint8_t>(bytes[position + 1]));
        out.flags = static_cast<uint8_t>(bytes[position + 2]);
        out.data = bytes.substr(position + 3, block->dataStart + block->size - position - 3);
        out.clusterTimecode = timecode ? uintOf(bytes, *timecode) : 0;
        blocks.push_back(out);
    }
    return blocks;
}

CommandResult run(const std::string& command) {
    CommandResult result;
    result.status = runServerShell(command, result.output);
    return result;
}

bool haveTool(const std::string& name) {
    return run("command -v " + name).status == 0;
}

bool makeVideo(const std::filesystem::path& path, const std::string& codec, double seconds, int keyInterval,
               int clusterMs) {
    // -g sets the frames between keyframes and -cluster_time_limit the cluster length in
    // milliseconds.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t " +
                                std::to_string(seconds) + " -c:v " + codec + " -g " +
                                std::to_string(keyInterval) + " -b:v 40k -cluster_time_limit " +
                                std::to_string(clusterMs) + " -f webm '" + serverPath(path) + "'";
    return run(command).status == 0;
}

bool makeAudio(const std::filesystem::path& path, const std::string& codec, double seconds, bool live) {
    const std::string target = "'" + serverPath(path) + "'";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
        std::to_string(seconds) + " -c:a " + codec + " -f webm " + (live ? "-live 1 - > " + target : target);
    return run(command).status == 0;
}

bool makeVideoWith(const std::filesystem::path& path, double seconds, int fps, const std::string& options,
                   bool live) {
    const std::string target = "'" + serverPath(path) + "'";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=" + std::to_string(fps) + " -t " +
        std::to_string(seconds) + " " + options + (live ? " -live 1 - > " + target : " " + target);
    return run(command).status == 0;
}

// Rewrites each cluster size directly under the Segment to all ones at the same byte length, so no
// offset moves: a one-byte size becomes 0xFF, an eight-byte one 0x01 then seven 0xFF. The real
// size was read first, so the loop still steps over the payload.
std::string withUnknownClusterSizes(const std::string& bytes) {
    std::string out = bytes;
    uint64_t position = 0;
    uint64_t id = 0;
    uint64_t size = 0;
    int length = 0;
    // The EBML header, then the Segment's header: its children follow.
    if (!readVint(out, position, id, length, true) || !readVint(out, position, size, length, false))
        return out;
    position += size;
    if (!readVint(out, position, id, length, true) || !readVint(out, position, size, length, false))
        return out;
    // The Segment's size is read but not skipped, so the loop starts at its first child; bytes
    // that do not parse end the loop, returning what was rewritten so far.
    while (position < out.size()) {
        if (!readVint(out, position, id, length, true))
            break;
        const uint64_t sizeAt = position;
        if (!readVint(out, position, size, length, false))
            break;
        if (id == 0x1F43B675) {
            out[sizeAt] = static_cast<char>(0xFF >> (length - 1));
            for (int i = 1; i < length; ++i)
                out[sizeAt + i] = static_cast<char>(0xFF);
        }
        position += size;
    }
    return out;
}

} // namespace webmfix
