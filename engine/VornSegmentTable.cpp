/*
 * Stores segment records as fixed 32-byte little-endian entries in one table file and protects
 * each change with a whole copy of the table in a backup file. WriteAll, Append and UpdateAt each
 * call MakeBackup first, change the table, and call DropBackup only after the change succeeded.
 * Load and StoredSize restore a leftover backup before they read, so an interrupted change is
 * undone. Failures return false and, on most paths, leave a message in m_lastError for LastError.
 */
#include "engine/VornSegmentTable.h"

#include "base/VornAtomicFile.h"
#include "base/VornNativePath.h"
#include "base/VornText.h"
#include "engine/VornFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Loops because pread may return fewer bytes than asked or fail with EINTR; a zero return, meaning
// the file ended before size bytes, counts as failure.
bool readFully(int fd, unsigned char* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Not synced: a removal the disk loses brings back an older table or backup, which claimed only what was
// on the disk when it was written.
bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The target name holds either its old content or the whole new content, never a part.
bool replaceFile(const std::string& target, const std::vector<unsigned char>& bytes) {
    return VornAtomicFile::Replace(
        vornPathFromText(target), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        VornAtomicFile::InWorkFolder(0644, true));
}

std::optional<std::vector<unsigned char>> readFile(const std::string& path) {
    VornFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Ok())
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return std::nullopt;
    // The buffer is sized from fstat, so a file that shrinks afterwards makes readFully fail, and
    // bytes appended later are not read.
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    if (!readFully(fd.Get(), bytes.data(), bytes.size(), 0))
        return std::nullopt;
    return bytes;
}

// Converts through uint64_t, so a negative int32_t keeps its two's-complement bits: next = -1 is
// stored as four 0xFF bytes.
template <typename T> void putLittle(unsigned char* out, T value) {
    auto bits = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Narrowing back to T restores the sign: four 0xFF bytes read as int32_t give -1.
template <typename T> T getLittle(const unsigned char* in) {
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<T>(bits);
}

} // namespace

VornSegmentTable::VornSegmentTable(std::wstring tablePath, std::wstring backupPath)
    : m_tablePath(vornWideToUtf8(tablePath)), m_backupPath(vornWideToUtf8(backupPath)) {}

void VornSegmentTable::Encode(const VornSegmentRecord& record, unsigned char* out) {
    // The fields sit at fixed offsets: index at 0, fileNumber at 2, next at 4, start at 8, end at
    // 16 and received at 24, filling exactly RECORD_SIZE bytes of out; Decode reads the same
    // layout.
    putLittle<uint16_t>(out, record.index);
    putLittle<uint16_t>(out + 2, record.fileNumber);
    putLittle<int32_t>(out + 4, record.next);
    putLittle<int64_t>(out + 8, record.start);
    putLittle<int64_t>(out + 16, record.end);
    putLittle<int64_t>(out + 24, record.received);
}

VornSegmentRecord VornSegmentTable::Decode(const unsigned char* in) {
    VornSegmentRecord record;
    record.index = getLittle<uint16_t>(in);
    record.fileNumber = getLittle<uint16_t>(in + 2);
    record.next = getLittle<int32_t>(in + 4);
    record.start = getLittle<int64_t>(in + 8);
    record.end = getLittle<int64_t>(in + 16);
    record.received = getLittle<int64_t>(in + 24);
    return record;
}

bool VornSegmentTable::Exists() const {
    return pathExists(m_tablePath);
}

bool VornSegmentTable::BackupExists() const {
    return pathExists(m_backupPath);
}

bool VornSegmentTable::MakeBackup() {
    // With no table yet there is nothing to copy, and the change proceeds without a backup.
    if (!pathExists(m_tablePath))
        return true;
    auto bytes = readFile(m_tablePath);
    if (!bytes || !replaceFile(m_backupPath, *bytes)) {
        m_lastError = "Can not back up the segment table: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool VornSegmentTable::DropBackup() {
    return removeFile(m_backupPath);
}

bool VornSegmentTable::RestoreBackup() {
    auto bytes = readFile(m_backupPath);
    // The backup is removed only after the table holds its content again.
    if (!bytes || !replaceFile(m_tablePath, *bytes))
        return false;
    return DropBackup();
}

bool VornSegmentTable::WriteAll(const std::vector<VornSegmentRecord>& records) {
    if (records.empty()) {
        // An empty list leaves no file at all rather than a zero-length one, which Load would
        // reject; the backup is dropped even when the removal failed, and both must succeed for
        // true.
        bool removed = removeFile(m_tablePath);
        return DropBackup() && removed;
    }
    if (!MakeBackup())
        return false;
    std::vector<unsigned char> bytes(records.size() * RECORD_SIZE);
    for (size_t i = 0; i < records.size(); ++i)
        Encode(records[i], bytes.data() + i * RECORD_SIZE);
    if (!replaceFile(m_tablePath, bytes)) {
        m_lastError = "Can not write the segment table: " + std::string(std::strerror(errno));
        return false;
    }
    return DropBackup();
}

bool VornSegmentTable::Append(const VornSegmentRecord& record,
                              const std::optional<VornSegmentRecord>& predecessor) {
    if (!MakeBackup())
        return false;
    VornFd fd(::open(m_tablePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    struct stat st {};
    if (!fd.Ok() || ::fstat(fd.Get(), &st) != 0)
        return false;
    // Rounds down to whole records so that a torn tail from an interrupted write is overwritten: a
    // 70-byte file gives 64, and the new record lands at offset 64.
    off_t size = st.st_size - st.st_size % static_cast<off_t>(RECORD_SIZE);
    // One read of the whole table: it holds at most some hundred kilobytes.
    std::vector<unsigned char> table(static_cast<size_t>(size));
    // The table is read only when a predecessor has to be found.
    if (predecessor && !readFully(fd.Get(), table.data(), table.size(), 0))
        return false;
    unsigned char bytes[RECORD_SIZE];
    off_t predecessorAt = -1;
    // Matches on the stored index field, not on the position; the first match wins.
    for (off_t at = 0; predecessor && at < size; at += RECORD_SIZE) {
        if (Decode(table.data() + at).index == predecessor->index) {
            predecessorAt = at;
            break;
        }
    }
    if (predecessor && predecessorAt < 0) {
        m_lastError = "Can not Add  new Segment to config-file.";
        DropBackup();
        return false;
    }
    Encode(record, bytes);
    // The new record is written before the predecessor is rewritten at the offset found above;
    // close is checked as well, since it can report a write error.
    bool ok = vornWriteFully(fd.Get(), bytes, RECORD_SIZE, size);
    if (ok && predecessor) {
        Encode(*predecessor, bytes);
        ok = vornWriteFully(fd.Get(), bytes, RECORD_SIZE, predecessorAt);
    }
    // On failure the backup stays: the next load restores the table as it was before.
    if (!ok || ::fsync(fd.Get()) != 0 || !fd.Close()) {
        m_lastError = "Can not write the segment table: " + std::string(std::strerror(errno));
        return false;
    }
    return DropBackup();
}

bool VornSegmentTable::UpdateAt(uint16_t index, int64_t end) {
    if (!MakeBackup())
        return false;
    VornFd fd(::open(m_tablePath.c_str(), O_RDWR | O_CLOEXEC));
    unsigned char bytes[RECORD_SIZE];
    // Records are looked up by position, so index 3 is read at byte 96, and the stored index field
    // must agree; otherwise nothing is written and the backup is dropped.
    off_t at = static_cast<off_t>(index) * static_cast<off_t>(RECORD_SIZE);
    if (!fd.Ok() || !readFully(fd.Get(), bytes, RECORD_SIZE, at) || Decode(bytes).index != index) {
        m_lastError = "Can not update Ts-Segment End-Pos";
        DropBackup();
        return false;
    }
    VornSegmentRecord record = Decode(bytes);
    record.end = end;
    Encode(record, bytes);
    if (!vornWriteFully(fd.Get(), bytes, RECORD_SIZE, at) || ::fsync(fd.Get()) != 0 || !fd.Close())
        return false;
    return DropBackup();
}

std::optional<std::vector<VornSegmentRecord>> VornSegmentTable::Load() {
    // A leftover backup means a change was interrupted; if restoring it fails, nothing is loaded
    // rather than a table in an unknown state.
    if (pathExists(m_backupPath) && !RestoreBackup())
        return std::nullopt;
    auto bytes = readFile(m_tablePath);
    // Unlike Append, which ignores a partial tail, Load rejects any size that is not a multiple of
    // 32: a 70-byte table loads nothing.
    if (!bytes || bytes->empty() || bytes->size() % RECORD_SIZE != 0)
        return std::nullopt;
    std::vector<VornSegmentRecord> records;
    records.reserve(bytes->size() / RECORD_SIZE);
    for (size_t at = 0; at < bytes->size(); at += RECORD_SIZE)
        records.push_back(Decode(bytes->data() + at));
    return records;
}

int64_t VornSegmentTable::StoredSize() {
    if (pathExists(m_backupPath) && !RestoreBackup())
        return 0;
    struct stat st {};
    if (::stat(m_tablePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<int64_t>(st.st_size);
}

void VornSegmentTable::Remove() {
    // Also removes the .tmp names beside both files; every result is ignored.
    removeFile(m_tablePath);
    removeFile(m_backupPath);
    removeFile(m_tablePath + ".tmp");
    removeFile(m_backupPath + ".tmp");
}
