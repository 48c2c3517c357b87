/*
 * Buffers EBML output in memory and writes it to the file once the buffer reaches a threshold, on
 * an explicit flush, before a seek or at close. The first failure is sticky: it keeps the system
 * code, drops the buffered bytes and makes every later write return false, so callers need check
 * only once per stage. Element writers build on WriteId, WriteSize and WriteUnsigned, which all
 * funnel into WriteRaw.
 */
#include "mkv/VornMKVWriter.h"

#include "base/VornException.h"
#include "mkv/VornEbmlSizes.h"
#include "mkv/VornMatroskaIds.h"

#include <algorithm>
#include <bit>

using namespace vornmkv;

namespace {

// The reserve adds one copy chunk, because a CopyFrom piece can arrive while the buffer is just
// under the threshold.
constexpr size_t FLUSH_AT = 256 * 1024;
constexpr uint64_t COPY_CHUNK = 64 * 1024;

} // namespace

VornMKVWriter::VornMKVWriter(const std::wstring& path) : VornMKVFile(path, true) {
    m_buffer.reserve(FLUSH_AT + COPY_CHUNK);
}

VornMKVWriter::~VornMKVWriter() {
    CloseOutput();
}

bool VornMKVWriter::Fail(int32_t systemCode) {
    // Only the first failure's system code is kept; buffered bytes are dropped, since they can no
    // longer reach the file in order.
    if (!m_failed)
        m_failureSystemCode = systemCode;
    m_failed = true;
    m_buffer.clear();
    return false;
}

bool VornMKVWriter::WriteRaw(const void* bytes, size_t count) {
    if (m_failed)
        return false;
    if (!IsOpen())
        return Fail(0);
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    m_buffer.insert(m_buffer.end(), data, data + count);
    // True while below the threshold; at or above it the whole buffer is written in one call.
    return m_buffer.size() < FLUSH_AT || FlushOutput();
}

bool VornMKVWriter::FlushOutput() {
    if (m_failed)
        return false;
    if (m_buffer.empty())
        return true;
    try {
        Write(m_buffer.data(), m_buffer.size());
    } catch (const VornException& error) {
        return Fail(error.SystemCode());
    }
    m_buffer.clear();
    return true;
}

bool VornMKVWriter::SeekOutput(int64_t target) {
    // Flushing first makes buffered bytes land at the old position, not the new one.
    if (!FlushOutput())
        return false;
    try {
        Seek(target, 0);
    } catch (const VornException& error) {
        return Fail(error.SystemCode());
    }
    return true;
}

bool VornMKVWriter::CloseOutput() {
    // Close runs even when the flush failed, so the handle is always released; the result reports
    // only the flush.
    bool flushed = !IsOpen() || FlushOutput();
    Close();
    return flushed;
}

bool VornMKVWriter::WriteUnsigned(uint64_t value, int byteCount) {
    if (byteCount < 1 || byteCount > 8)
        return false;
    uint8_t bytes[8];
    for (int i = 0; i < byteCount; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (byteCount - 1 - i)));
    return WriteRaw(bytes, static_cast<size_t>(byteCount));
}

bool VornMKVWriter::WriteSize(uint64_t value, int length) {
    if (length <= 0)
        length = sizeLength(value);
    if (length < 1 || length > 8 || value > maxSizeValue(length))
        return false;
    // The length marker is the bit just above the 7*length value bits: value 1 at length 8 sets
    // bit 56, giving 01 00 00 00 00 00 00 01.
    return WriteUnsigned(value | (uint64_t{1} << (7 * length)), length);
}

bool VornMKVWriter::WriteId(uint32_t id) {
    return WriteUnsigned(id, idLength(id));
}

bool VornMKVWriter::WriteUnsignedElement(uint32_t id, uint64_t value) {
    int length = unsignedLength(value);
    return WriteId(id) && WriteSize(static_cast<uint64_t>(length), 1) && WriteUnsigned(value, length);
}

// Grows the length until the value fits that many two's-complement bytes: -128 and 127 take 1,
// while 128 takes 2.
int VornMKVWriter::SignedLength(int64_t value) {
    int length = 1;
    while (length < 8) {
        int64_t limit = int64_t{1} << (8 * length - 1);
        if (value >= -limit && value < limit)
            break;
        ++length;
    }
    return length;
}

bool VornMKVWriter::WriteSignedElement(uint32_t id, int64_t value) {
    int length = SignedLength(value);
    return WriteId(id) && WriteSize(static_cast<uint64_t>(length), 1) &&
           WriteUnsigned(static_cast<uint64_t>(value), length);
}

bool VornMKVWriter::WriteStringElement(uint32_t id, const std::string& text) {
    return WriteBytesElement(id, text.data(), text.size());
}

bool VornMKVWriter::WriteBytesElement(uint32_t id, const void* bytes, size_t count) {
    return WriteId(id) && WriteSize(count, 0) && WriteRaw(bytes, count);
}

bool VornMKVWriter::WriteFloat32(float value) {
    return WriteUnsigned(std::bit_cast<uint32_t>(value), 4);
}

bool VornMKVWriter::WriteVoid(uint64_t totalLength) {
    if (totalLength < 2)
        return false;
    int length = sizeLength(totalLength - 1);
    if (length == 0)
        return false;
    // The size field keeps the length chosen for the whole element even where the payload alone would
    // take a shorter one: EBML allows it, and the element still fills the space exactly.
    uint64_t payload = totalLength - static_cast<uint64_t>(length) - 1;
    if (!WriteId(ID_VOID) || !WriteSize(payload, length))
        return false;
    static const uint8_t zeros[4096] = {};
    while (payload > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(payload, sizeof(zeros)));
        if (!WriteRaw(zeros, chunk))
            return false;
        payload -= chunk;
    }
    return true;
}

bool VornMKVWriter::WriteMasterHeader(uint32_t id, uint64_t payloadSize) {
    return WriteId(id) && WriteSize(payloadSize, 0);
}

bool VornMKVWriter::CopyFrom(VornMKVFile& input, int64_t position, uint64_t count) {
    // The copy buffer is allocated on first use only; a failed write returns false with the sticky
    // failure set, while a failed read throws.
    if (m_copyBuffer.empty())
        m_copyBuffer.resize(COPY_CHUNK);
    while (count > 0) {
        uint64_t chunk = std::min(count, COPY_CHUNK);
        if (!input.ReadBytes(position, chunk, m_copyBuffer.data()))
            VORN_THROW(801, 0, nullptr);
        if (!WriteRaw(m_copyBuffer.data(), static_cast<size_t>(chunk)))
            return false;
        position += static_cast<int64_t>(chunk);
        count -= chunk;
    }
    return true;
}
