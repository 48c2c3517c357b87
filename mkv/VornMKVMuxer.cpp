/*
 * Drives a Matroska mux as a fixed sequence of stages over the buffered writer it inherits from.
 * It parses both inputs, writes the EBML header, opens the Segment with a reserved SeekHead area,
 * writes Info and Tracks, hands the clusters to the interleaver, and writes Cues from the cue
 * points the interleaver gathered. It then seeks back to patch the Segment size and the SeekHead.
 * Each stage records its start relative to the Segment's data start, and the SeekHead written last
 * points at those positions. Master sizes are computed by helpers that mirror the write calls, so
 * the two must change together. Output goes to a temporary path that is renamed into place only
 * after every stage and the close succeed.
 */
#include "mkv/VornMKVMuxer.h"

#include "base/VornException.h"
#include "base/VornNativePath.h"
#include "mkv/VornEbmlSizes.h"
#include "mkv/VornMKVInterleaver.h"
#include "mkv/VornMatroskaIds.h"
#include "mkv/VornMuxReporter.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

using namespace vornmkv;

namespace {

// Payload of the EBML header master, the sum of the seven children written in WriteEbmlHeader;
// that method compares the bytes written against it, so changing those children means changing
// this value.
constexpr uint64_t EBML_HEADER_PAYLOAD = 35;

// Size an optional element adds to its parent's payload: zero when the value is zero, matching
// WriteTrackEntry, which writes such elements only when they are nonzero.
uint64_t optionalUnsigned(uint32_t id, uint64_t value) {
    return value != 0 ? unsignedElementSize(id, value) : 0;
}

// Same rule for copied children: WriteCopiedElement skips an empty payload reference, so it counts
// for nothing here.
uint64_t optionalCopy(uint32_t id, const VornPayloadRef& payload) {
    return payload.size != 0 ? elementSize(id, payload.size) : 0;
}

// A four-byte SeekID, matching the four bytes WriteSeekHead writes for every id, plus the position
// as an unsigned element.
uint64_t seekPayload(int64_t position) {
    return elementSize(ID_SEEK_ID, 4) +
           unsignedElementSize(ID_SEEK_POSITION, static_cast<uint64_t>(position));
}

// Mirrors the three writes inside CueTrackPositions in WriteCues, in the same order.
uint64_t cuePositionsPayload(const VornCuePoint& cue) {
    return unsignedElementSize(ID_CUE_TRACK, cue.track) +
           unsignedElementSize(ID_CUE_CLUSTER_POSITION, cue.clusterPosition) +
           unsignedElementSize(ID_CUE_RELATIVE_POSITION, cue.relativePosition);
}

// Used twice per cue: once to sum the Cues size, once for the CuePoint header, so both must agree
// with what WriteCues writes.
uint64_t cuePointPayload(const VornCuePoint& cue) {
    const uint64_t positions = cuePositionsPayload(cue);
    return unsignedElementSize(ID_CUE_TIME, cue.cueTime) + elementSize(ID_CUE_TRACK_POSITIONS, positions);
}

} // namespace

// The base writer has already tried to open the temporary path when m_createdOutput is
// initialised, so it records whether this muxer created that file; DiscardOutput deletes only in
// that case.
VornMKVMuxer::VornMKVMuxer(VornMuxReporter* engine, const std::wstring& videoPath,
                           const std::wstring& audioPath, const std::wstring& outputPath)
    : VornMKVWriter(outputPath + TEMPORARY_SUFFIX),
      m_video(std::make_unique<VornWebmReader>(videoPath, VornWebmReader::TRACK_TYPE_VIDEO)),
      m_audio(std::make_unique<VornWebmReader>(audioPath, VornWebmReader::TRACK_TYPE_AUDIO)),
      m_engine(engine), m_videoPath(videoPath), m_audioPath(audioPath), m_outputPath(outputPath),
      m_temporaryPath(outputPath + TEMPORARY_SUFFIX), m_createdOutput(IsOpen()) {}

// Covers a muxer destroyed without a published run, including one that was never run at all.
VornMKVMuxer::~VornMKVMuxer() {
    if (!m_published)
        DiscardOutput();
}

void VornMKVMuxer::DiscardOutput() {
    // Closing first releases the handle before removal; conversion and removal errors are ignored
    // because this runs only on failure paths and in the destructor.
    CloseOutput();
    // What stands at the temporary name when it could not be opened is not the muxer's to remove.
    if (!m_createdOutput)
        return;
    if (std::optional<std::string> native = vornNativePath(m_temporaryPath)) {
        std::error_code ignored;
        std::filesystem::remove(*native, ignored);
    }
}

bool VornMKVMuxer::PublishOutput() {
    // A path that cannot be converted to a native one fails without touching either file;
    // m_published is set only when the rename reports no error, so the destructor then does
    // nothing.
    std::optional<std::string> from = vornNativePath(m_temporaryPath);
    std::optional<std::string> to = vornNativePath(m_outputPath);
    if (!from || !to)
        return false;
    std::error_code error;
    std::filesystem::rename(*from, *to, error);
    m_published = !error;
    return m_published;
}

void VornMKVMuxer::Log(const std::string& text) {
    if (m_engine)
        m_engine->Log(VornMuxReporter::LOG_DEBUG, text);
}

bool VornMKVMuxer::Run() {
    // A half-written file in the user's folder would pass for the finished video.
    bool muxed = false;
    try {
        // Wraps the stages so the temporary file is removed both when a stage returns false and
        // when one throws code 801 or 802; the exception is rethrown unchanged after cleanup.
        muxed = RunStages();
    } catch (...) {
        DiscardOutput();
        throw;
    }
    if (!muxed)
        DiscardOutput();
    return muxed;
}

bool VornMKVMuxer::RunStages() {
    // m_errorText is set before each stage, so a false return leaves the name of the stage that
    // failed.
    m_errorText = L"Error on parsing Video File";
    if (!ParseInput(*m_video, "Video"))
        return false;
    m_errorText = L"Error on parsing Audio File";
    if (!ParseInput(*m_audio, "Audio"))
        return false;
    // The event text joins a done count of zero and the video's cluster count with '@'.
    if (m_engine)
        m_engine->PostEvent(VornMuxReporter::EVENT_MUX_PROGRESS,
                            "0@" + std::to_string(m_video->ClusterCount()));

    m_errorText = L"Error on Muxing MKV File";
    if (!WriteEbmlHeader())
        return false;
    Log("MKV Header has been Writen Successfully.");
    WriteSegmentStart();
    // Every recorded position is OutputPosition() minus m_segmentDataStart, taken just before the
    // element it marks, so WriteSegmentStart must already have run.
    m_infoPosition = OutputPosition() - m_segmentDataStart;
    WriteInfo();
    // Writes are buffered and failures are sticky rather than thrown, so each stage ends by
    // turning a failure into code 802.
    RequireWritten();
    Log("MKV Segment-Info has been Writen Successfully.");
    m_tracksPosition = OutputPosition() - m_segmentDataStart;
    WriteTracks();
    RequireWritten();
    Log("MKV Tracks have been Writen Successfully.");

    m_firstClusterPosition = OutputPosition() - m_segmentDataStart;
    // WriteClusters' false result is not checked: clusters written before an unparsable video
    // cluster are kept and the muxer goes on to Cues; only write failures stop it here.
    VornMKVInterleaver(*this, *m_video, *m_audio, m_segmentDataStart, m_cuePoints, m_engine).WriteClusters();
    RequireWritten();
    // A file with no frame at all is no result, whatever the stages before managed.
    const bool wroteCluster = OutputPosition() - m_segmentDataStart > m_firstClusterPosition;
    Log("All MKV Video-Audio Clusters and Blocks have been Writen Successfully.");

    m_cuesPosition = OutputPosition() - m_segmentDataStart;
    WriteCues();
    RequireWritten();
    Log("MKV Cues have been Writen Successfully.");

    // Absolute rather than relative, because PatchSegment subtracts the data start to get the
    // Segment size.
    m_endPosition = OutputPosition();
    PatchSegment();
    RequireWritten();
    Log("MKV Seek-Heads have been Writen Successfully.");
    // A close whose flush failed leaves the sticky failure set, so RequireWritten throws.
    if (!CloseOutput())
        RequireWritten();
    // The file is closed before the rename; with no cluster written it is never renamed and Run
    // discards it.
    if (!wroteCluster || !PublishOutput())
        return false;
    Log("MKV Muxing Completed  Successfully.");
    return true;
}

bool VornMKVMuxer::ParseInput(VornWebmReader& reader, const std::string& kind) {
    // A partial parse is accepted as long as at least one cluster was found and the track entry
    // was read; only the log line differs.
    const bool parsed = reader.Parse();
    const size_t clusters = reader.ClusterCount();
    if (clusters == 0 || !reader.TrackEntryRead())
        return false;
    if (parsed)
        Log(kind + " Webm-File Parsed Copmletely. We have " + std::to_string(clusters) + " " + kind +
            " Clusters.");
    else
        Log(kind + " Webm-File could not be parsed copmletely. Some Cluster have not been parsed.");
    return true;
}

bool VornMKVMuxer::WriteEbmlHeader() {
    const int64_t before = OutputPosition();
    WriteMasterHeader(ID_EBML, EBML_HEADER_PAYLOAD);
    WriteUnsignedElement(ID_EBML_VERSION, 1);
    WriteUnsignedElement(ID_EBML_READ_VERSION, 1);
    WriteUnsignedElement(ID_EBML_MAX_ID_LENGTH, 4);
    WriteUnsignedElement(ID_EBML_MAX_SIZE_LENGTH, 8);
    WriteStringElement(ID_DOC_TYPE, "matroska");
    WriteUnsignedElement(ID_DOC_TYPE_VERSION, 4);
    WriteUnsignedElement(ID_DOC_TYPE_READ_VERSION, 2);
    // Written through at once, so an output that cannot be written fails here, at the first stage.
    const int64_t written = OutputPosition() - before;
    // After the flush the file position must equal the bytes written, which holds only if the
    // header starts at offset zero. The count must also equal the declared header plus
    // EBML_HEADER_PAYLOAD, so a mismatch fails here.
    return FlushOutput() && static_cast<uint64_t>(written) == Position() &&
           static_cast<uint64_t>(written) == elementSize(ID_EBML, EBML_HEADER_PAYLOAD);
}

void VornMKVMuxer::WriteSegmentStart() {
    // Kept so PatchSegment can seek back past the id to the size field.
    m_segmentIdPosition = OutputPosition();
    WriteId(ID_SEGMENT);
    // A placeholder of the final length; the real size is written back at the end.
    WriteSize(1, 8);
    m_segmentDataStart = OutputPosition();
    // The reserved area is later overwritten by the SeekHead and a smaller Void filling the rest.
    WriteVoid(SEEK_HEAD_AREA);
}

void VornMKVMuxer::WriteInfo() {
    const uint64_t scale = m_video->TimecodeScale();
    const std::string writingApp = WRITING_APP;
    // The Duration is counted by hand as its id, a one-byte size and four float bytes, matching
    // WriteSize(4, 1) and WriteFloat32 below.
    const uint64_t payload =
        static_cast<uint64_t>(idLength(ID_DURATION) + 1 + 4) + unsignedElementSize(ID_TIMECODE_SCALE, scale) +
        elementSize(ID_MUXING_APP, std::strlen(MUXING_APP)) + elementSize(ID_WRITING_APP, writingApp.size());
    WriteMasterHeader(ID_INFO, payload);
    WriteId(ID_DURATION);
    WriteSize(4, 1);
    // Clamped to FLT_MAX so the cast to float stays finite.
    WriteFloat32(static_cast<float>(std::min(m_video->Duration(), static_cast<double>(FLT_MAX))));
    WriteUnsignedElement(ID_TIMECODE_SCALE, scale);
    WriteStringElement(ID_MUXING_APP, MUXING_APP);
    WriteStringElement(ID_WRITING_APP, writingApp);
}

uint64_t VornMKVMuxer::TrackEntryPayload(const VornWebmReader& input) const {
    // The expected track type serves as track number, UID and type alike. Each term mirrors one
    // write in WriteTrackEntry, and the optional ones are zero exactly when that write is skipped.
    const uint64_t n = input.ExpectedTrackType();
    return unsignedElementSize(ID_TRACK_NUMBER, n) + unsignedElementSize(ID_TRACK_UID, n) +
           unsignedElementSize(ID_TRACK_TYPE, n) + elementSize(ID_CODEC_ID, input.CodecId().size()) +
           optionalUnsigned(ID_DEFAULT_DURATION, input.DefaultDuration()) +
           optionalUnsigned(ID_FLAG_LACING, input.FlagLacing()) +
           optionalCopy(ID_CODEC_PRIVATE, input.CodecPrivate()) +
           optionalUnsigned(ID_SEEK_PRE_ROLL, input.SeekPreRoll()) +
           optionalUnsigned(ID_CODEC_DELAY, input.CodecDelay()) +
           optionalCopy(ID_VIDEO, input.VideoSettings()) + optionalCopy(ID_AUDIO, input.AudioSettings()) +
           optionalCopy(ID_CONTENT_ENCODINGS, input.ContentEncodings());
}

void VornMKVMuxer::WriteTracks() {
    // Both entry payloads are computed before either entry is written, because the Tracks header
    // carries their total in front.
    WriteMasterHeader(ID_TRACKS, elementSize(ID_TRACK_ENTRY, TrackEntryPayload(*m_video)) +
                                     elementSize(ID_TRACK_ENTRY, TrackEntryPayload(*m_audio)));
    WriteTrackEntry(*m_video);
    WriteTrackEntry(*m_audio);
}

void VornMKVMuxer::WriteTrackEntry(VornWebmReader& input) {
    const uint64_t n = input.ExpectedTrackType();
    WriteMasterHeader(ID_TRACK_ENTRY, TrackEntryPayload(input));
    WriteUnsignedElement(ID_TRACK_NUMBER, n);
    WriteUnsignedElement(ID_TRACK_UID, n);
    WriteUnsignedElement(ID_TRACK_TYPE, n);
    WriteStringElement(ID_CODEC_ID, input.CodecId());
    if (input.DefaultDuration() != 0)
        WriteUnsignedElement(ID_DEFAULT_DURATION, input.DefaultDuration());
    if (input.FlagLacing() != 0)
        WriteUnsignedElement(ID_FLAG_LACING, input.FlagLacing());
    // WriteCopiedElement skips empty references itself, which is why the copied children need no
    // guard.
    WriteCopiedElement(ID_CODEC_PRIVATE, input, input.CodecPrivate());
    if (input.SeekPreRoll() != 0)
        WriteUnsignedElement(ID_SEEK_PRE_ROLL, input.SeekPreRoll());
    if (input.CodecDelay() != 0)
        WriteUnsignedElement(ID_CODEC_DELAY, input.CodecDelay());
    WriteCopiedElement(ID_VIDEO, input, input.VideoSettings());
    WriteCopiedElement(ID_AUDIO, input, input.AudioSettings());
    WriteCopiedElement(ID_CONTENT_ENCODINGS, input, input.ContentEncodings());
}

void VornMKVMuxer::WriteCopiedElement(uint32_t id, VornWebmReader& input, const VornPayloadRef& payload) {
    if (payload.size == 0)
        return;
    // Only the header is rebuilt; the payload bytes are copied straight from the input at the
    // position the reader recorded, and a short read throws 801 from CopyFrom.
    WriteMasterHeader(id, payload.size);
    CopyFrom(input, payload.position, payload.size);
}

void VornMKVMuxer::WriteCues() {
    // Two passes over the cue points: the first sums sizes for the Cues header, the second writes
    // the same elements. With no cue points an empty Cues element is written.
    uint64_t payload = 0;
    for (const VornCuePoint& cue : m_cuePoints)
        payload += elementSize(ID_CUE_POINT, cuePointPayload(cue));
    WriteMasterHeader(ID_CUES, payload);
    for (const VornCuePoint& cue : m_cuePoints) {
        WriteMasterHeader(ID_CUE_POINT, cuePointPayload(cue));
        WriteUnsignedElement(ID_CUE_TIME, cue.cueTime);
        WriteMasterHeader(ID_CUE_TRACK_POSITIONS, cuePositionsPayload(cue));
        WriteUnsignedElement(ID_CUE_TRACK, cue.track);
        WriteUnsignedElement(ID_CUE_CLUSTER_POSITION, cue.clusterPosition);
        // Lets a player go straight to the frame instead of reading the cluster from its start.
        WriteUnsignedElement(ID_CUE_RELATIVE_POSITION, cue.relativePosition);
    }
}

void VornMKVMuxer::PatchSegment() {
    // Runs after all data is written. It overwrites the eight-byte placeholder with the real size,
    // then rewrites the reserved area as SeekHead plus Void. If the size does not fit in eight
    // bytes, the placeholder stays and writing resumes at the data start. A failed seek returns
    // early with the sticky failure set, so RequireWritten throws.
    const uint64_t segmentSize = static_cast<uint64_t>(m_endPosition - m_segmentDataStart);
    if (!SeekOutput(m_segmentIdPosition + idLength(ID_SEGMENT)))
        return;
    if (segmentSize <= maxSizeValue(8))
        WriteSize(segmentSize, 8);
    else
        SeekOutput(m_segmentDataStart);
    WriteSeekHead();
    const int64_t areaEnd = m_segmentDataStart + static_cast<int64_t>(SEEK_HEAD_AREA);
    // Fills from the end of the SeekHead to the end of the reserved area, so Info, which follows
    // the area, is not overwritten and no gap is left.
    WriteVoid(static_cast<uint64_t>(areaEnd - OutputPosition()));
    FlushOutput();
}

void VornMKVMuxer::WriteSeekHead() {
    // Positions are relative to the Segment's data start, as recorded in RunStages.
    const std::pair<uint32_t, int64_t> targets[] = {
        {ID_INFO, m_infoPosition},
        {ID_TRACKS, m_tracksPosition},
        {ID_CLUSTER, m_firstClusterPosition},
        {ID_CUES, m_cuesPosition},
    };
    uint64_t payload = 0;
    for (const auto& [id, position] : targets)
        payload += elementSize(ID_SEEK, seekPayload(position));
    WriteMasterHeader(ID_SEEK_HEAD, payload);
    for (const auto& [id, position] : targets) {
        // Each id goes out as four bytes, most significant first, the width seekPayload assumes.
        const uint8_t idBytes[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                    static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
        WriteMasterHeader(ID_SEEK, seekPayload(position));
        WriteBytesElement(ID_SEEK_ID, idBytes, sizeof(idBytes));
        WriteUnsignedElement(ID_SEEK_POSITION, static_cast<uint64_t>(position));
    }
}

void VornMKVMuxer::RequireWritten() {
    if (WriteFailed())
        VORN_THROW(802, FailureSystemCode(), nullptr);
}
