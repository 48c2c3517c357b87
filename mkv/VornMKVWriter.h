#pragma once

#include "mkv/VornMKVFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The EBML writing primitives over an output file created for writing. Bytes are gathered in a buffer
// and written in large pieces. No primitive throws: a failed write answers false, and so does every
// write after it, so one check at the end of a stage tells whether the whole stage reached the disk.
class VornMKVWriter : public VornMKVFile {
public:
    explicit VornMKVWriter(const std::wstring& path);
    ~VornMKVWriter() override;

    // Where the next byte lands.
    int64_t OutputPosition() const { return static_cast<int64_t>(Position() + m_buffer.size()); }

    // Big-endian in byteCount bytes (1 to 8).
    bool WriteUnsigned(uint64_t value, int byteCount);
    // A size field with its length marker; a length of 0 or less asks for the shortest one. Fails when
    // the value does not fit or the length is above 8.
    bool WriteSize(uint64_t value, int length);
    bool WriteId(uint32_t id);
    // ID, a one-byte size, the value in its fewest bytes.
    bool WriteUnsignedElement(uint32_t id, uint64_t value);
    // ID, a one-byte size, the value in the fewest two's-complement bytes.
    bool WriteSignedElement(uint32_t id, int64_t value);
    bool WriteStringElement(uint32_t id, const std::string& text);
    bool WriteBytesElement(uint32_t id, const void* bytes, size_t count);
    bool WriteFloat32(float value);
    // A Void element taking exactly totalLength (at least 2) bytes.
    bool WriteVoid(uint64_t totalLength);
    // The ID and the shortest size field of a master element whose payload follows.
    bool WriteMasterHeader(uint32_t id, uint64_t payloadSize);
    bool WriteRaw(const void* bytes, size_t count);
    // Copies count bytes of an input through a buffer of bounded size. A read that fails throws code
    // 801: the frame promised by the input is not there.
    bool CopyFrom(VornMKVFile& input, int64_t position, uint64_t count);

    // Writes out the buffer; seeking and closing do it first.
    bool FlushOutput();
    bool SeekOutput(int64_t position);
    bool CloseOutput();

    bool WriteFailed() const { return m_failed; }
    // The system error of the first failed write (0 when none was reported).
    int32_t FailureSystemCode() const { return m_failureSystemCode; }

    static int SignedLength(int64_t value);

private:
    bool Fail(int32_t systemCode);

    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_copyBuffer;
    bool m_failed = false;
    int32_t m_failureSystemCode = 0;
};
