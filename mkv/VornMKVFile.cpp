/*
 * Opens a file through VornFileWindows, either emptied for writing or opened for reading with its
 * size recorded, and reads EBML data from it. ReadBytes checks each range against the size taken
 * at open. It serves reads of up to 16 KiB from a 64 KiB window of the file and larger ones
 * straight from the handle; every read shares the window and the handle's position. ReadId and
 * ReadSize decode the variable-length fields, ReadElementHeader joins them, and the payload
 * readers decode integers, floats and strings on top of ReadBytes.
 */
#include "mkv/VornMKVFile.h"

#include "base/VornException.h"
#include "base/VornNativePath.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

namespace {

constexpr uint64_t WINDOW_SIZE = 64 * 1024;

} // namespace

// A failed open is caught and the file closed; a reader then keeps m_fileSize at 0, so every range
// check fails.
VornMKVFile::VornMKVFile(const std::wstring& path, bool forWriting) : VornFileWindows(path) {
    try {
        if (forWriting) {
            // An existing file is opened, not replaced; what lies past the new content must go. It is
            // emptied before it is opened: Windows refuses to resize a file through a second handle while
            // ours, which shares no writing, is open.
            std::optional<std::string> native = vornNativePath(path);
            // The error_code overload reports a missing file instead of throwing, and it then
            // returns the all-ones size, which the > 0 test alone would pass; hence the !missing
            // test.
            std::error_code missing;
            if (native && std::filesystem::file_size(*native, missing) > 0 && !missing)
                std::filesystem::resize_file(*native, 0);
            Open(VORN_FILE_CREATE | VORN_FILE_WRITE);
        } else {
            Open(VORN_FILE_READ);
            m_fileSize = Size();
        }
    } catch (const VornException&) {
        Close();
    } catch (const std::filesystem::filesystem_error&) {
        Close();
    }
}

// Rejects an empty range, and compares count with what remains rather than adding: in a 100-byte
// file, position 90 allows up to 10 bytes.
bool VornMKVFile::InFile(int64_t position, uint64_t count) const {
    if (position < 0 || static_cast<uint64_t>(position) >= m_fileSize || count == 0)
        return false;
    return count <= m_fileSize - static_cast<uint64_t>(position);
}

bool VornMKVFile::ReadBytes(int64_t position, uint64_t count, void* buffer) {
    if (!IsOpen() || !InFile(position, count))
        return false;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    // Reads of up to 16 KiB go through the window.
    if (count <= WINDOW_SIZE / 4)
        return ReadCached(position, count, bytes);
    return ReadDirect(position, count, bytes);
}

// Loops because Read may return fewer bytes than asked; a zero return means the data ended early,
// and exceptions from Seek or Read become false.
bool VornMKVFile::ReadDirect(int64_t position, uint64_t count, uint8_t* buffer) {
    try {
        Seek(position, 0);
        uint64_t done = 0;
        while (done < count) {
            size_t got = Read(buffer + done, static_cast<size_t>(count - done));
            if (got == 0)
                return false;
            done += got;
        }
        return true;
    } catch (const VornException&) {
        return false;
    }
}

bool VornMKVFile::ReadCached(int64_t position, uint64_t count, uint8_t* buffer) {
    // When position lies below the window the subtraction wraps, but the first test then already
    // makes inside false.
    uint64_t offset = static_cast<uint64_t>(position - m_windowStart);
    bool inside = position >= m_windowStart && offset + count <= m_windowLength;
    if (!inside) {
        // The refill starts at position and takes a full window or the rest of the file; InFile
        // has ensured that count fits in that rest, so the request lies inside. A 100000-byte file
        // read at 90000 fills 10000 bytes.
        uint64_t length = std::min(WINDOW_SIZE, m_fileSize - static_cast<uint64_t>(position));
        m_window.resize(WINDOW_SIZE);
        // Zeroed before the read, so a failed refill leaves no window that a later read could take
        // as valid.
        m_windowLength = 0;
        if (!ReadDirect(position, length, m_window.data()))
            return false;
        m_windowStart = position;
        m_windowLength = length;
        offset = 0;
    }
    std::memcpy(buffer, m_window.data() + offset, count);
    return true;
}

// The leading zeros of the first byte give the length, and the mask drops the marker: 0x81 reads
// as 1 in one byte, 0x40 0x05 as 5 in two. A zero first byte would mean a ninth byte and is
// refused.
bool VornMKVFile::ReadSize(int64_t position, uint64_t& value, int& length) {
    uint8_t first = 0;
    if (!ReadBytes(position, 1, &first) || first == 0)
        return false;
    int count = 1 + std::countl_zero(first);
    uint8_t rest[8] = {};
    if (count > 1 && !ReadBytes(position + 1, count - 1, rest))
        return false;
    uint64_t result = first & (0xFFu >> count);
    for (int i = 0; i < count - 1; ++i)
        result = (result << 8) | rest[i];
    value = result;
    length = count;
    return true;
}

bool VornMKVFile::ReadId(int64_t position, uint32_t& id, int& length) {
    uint8_t first = 0;
    // A first byte below 0x10 would need more than four bytes, so it is refused. The marker stays,
    // so 0x42 0x86 reads as 0x4286 with length 2.
    if (!ReadBytes(position, 1, &first) || (first & 0xF0) == 0)
        return false;
    int count = 1 + std::countl_zero(first);
    uint8_t rest[4] = {};
    if (count > 1 && !ReadBytes(position + 1, count - 1, rest))
        return false;
    uint32_t result = first;
    for (int i = 0; i < count - 1; ++i)
        result = (result << 8) | rest[i];
    id = result;
    length = count;
    return true;
}

// Big-endian: bytes 01 02 with length 2 give 258.
bool VornMKVFile::ReadUnsigned(int64_t position, int length, uint64_t& value) {
    uint8_t bytes[8];
    if (length < 1 || length > 8 || !ReadBytes(position, length, bytes))
        return false;
    uint64_t result = 0;
    for (int i = 0; i < length; ++i)
        result = (result << 8) | bytes[i];
    value = result;
    return true;
}

// A 4-byte value is read as a float and widened to double.
bool VornMKVFile::ReadFloat(int64_t position, int length, double& value) {
    uint64_t bits = 0;
    if ((length != 4 && length != 8) || !ReadUnsigned(position, length, bits))
        return false;
    double result;
    if (length == 4)
        result = std::bit_cast<float>(static_cast<uint32_t>(bits));
    else
        result = std::bit_cast<double>(bits);
    if (!std::isfinite(result))
        return false;
    value = result;
    return true;
}

bool VornMKVFile::ReadSigned16(int64_t position, int16_t& value) {
    uint64_t bits = 0;
    if (!ReadUnsigned(position, 2, bits))
        return false;
    // The two bytes are taken as two's complement: FF FE gives -2.
    value = static_cast<int16_t>(static_cast<uint16_t>(bits));
    return true;
}

bool VornMKVFile::ReadString(int64_t position, uint64_t length, std::string& value) {
    // The range check comes before the allocation, so a lying size field costs nothing.
    if (!InFile(position, length))
        return false;
    std::string text(static_cast<size_t>(length), '\0');
    if (!ReadBytes(position, length, text.data()))
        return false;
    value = std::move(text);
    return true;
}

// position moves only on success, so a failed read leaves it where it was. A size whose value bits
// are all ones is unknown: 0xFF reads as 127 with length 1, which equals 2^7 - 1.
bool VornMKVFile::ReadElementHeader(int64_t& position, uint32_t& id, uint64_t& size) {
    int idLength = 0;
    int sizeLength = 0;
    uint32_t foundId = 0;
    uint64_t foundSize = 0;
    if (!ReadId(position, foundId, idLength) || !ReadSize(position + idLength, foundSize, sizeLength))
        return false;
    id = foundId;
    const bool unknown = foundSize == (uint64_t{1} << (7 * sizeLength)) - 1;
    size = unknown ? UNKNOWN_SIZE : foundSize;
    position += idLength + sizeLength;
    return true;
}

bool VornMKVFile::ReadUnsignedPayload(int64_t position, uint64_t size, uint64_t& value) {
    // An empty payload reads as 0 rather than failing.
    if (size == 0) {
        value = 0;
        return true;
    }
    return size <= 8 && ReadUnsigned(position, static_cast<int>(size), value);
}

bool VornMKVFile::ReadSignedPayload(int64_t position, uint64_t size, int64_t& value) {
    uint64_t bits = 0;
    if (!ReadUnsignedPayload(position, size, bits))
        return false;
    // Sign extension for payloads shorter than 8 bytes: a 1-byte 0xFF has its top bit set, so the
    // bits above 8 are filled and the value is -1. Size 8 needs none, and the < 8 test keeps a
    // shift by 64 out.
    if (size > 0 && size < 8 && (bits >> (8 * size - 1)) != 0)
        bits |= ~uint64_t{0} << (8 * size);
    value = static_cast<int64_t>(bits);
    return true;
}
