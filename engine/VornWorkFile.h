#pragma once

#include "base/VornPipeWriter.h"

#include <cstdint>
#include <string>

// The one file a download's ranges are written into, each at its own offset, under a hidden name in the
// folder the file ends in, so the end is a rename on the same file system. Where it lives is kept in the
// work folder (the location file), so a resume finds it again. Paths are native (UTF-8).
class VornWorkFile {
public:
    explicit VornWorkFile(std::string locationPath);
    ~VornWorkFile();
    VornWorkFile(const VornWorkFile&) = delete;
    VornWorkFile& operator=(const VornWorkFile&) = delete;

    // Creates the file anew at path, preallocated to size where the file system allows (size < 0: not
    // known), and records its location. False when the file cannot be made. Nothing of it is synced: a
    // download that ends or dies before it needs a segment table costs no flush for it (see MakeDurable).
    bool Create(const std::string& path, int64_t size);
    // Syncs the location and the names of the location file and the work file, once: before a segment
    // table first claims bytes of the file, the file must be sure to be found again.
    bool MakeDurable();
    // Opens the file the location file names; false when there is none or it cannot be opened.
    bool OpenRecorded();
    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    // Current size on disk once the queued writes are done, -1 when not open.
    int64_t Size();
    // Flushes written data to the disk (fdatasync) once the queued writes are done; false when the disk
    // reported an error or a queued write's loss is not yet taken back by its connection.
    bool Sync();
    // Writes received bytes into the file beside the engine's thread.
    VornPipeWriter& Writer() { return m_writer; }
    // The file now lives at path (it was renamed or copied there): the location follows it.
    bool MovedTo(const std::string& path);
    // Before the file (or the copy of it in fd) becomes the target: records the target and the file's
    // identity in the work folder, so a resume after a crash finds the finished file there.
    bool RecordTarget(const std::string& target, int fd);
    // Opens, read-only, the target a crash left finished: the recorded one, still the same file and of
    // the given size. False, and nothing changed, when there is none.
    bool OpenFinishedTarget(int64_t size);
    // The file open is a finished target, never to be written or deleted.
    bool IsFinishedTarget() const { return m_finished; }
    // Forgets the file, which has become the target: nothing of it is deleted any more. A work file that
    // a finished target left behind (a copy renamed into place before a crash) goes.
    void Forget();
    void Close();
    // Deletes the file (when not forgotten, and never a finished target), the location file and, unless
    // keepTargetRecord (the file was copied to its target), the target's record.
    void Remove(bool keepTargetRecord = false);
    // Whether a location file exists in the work folder.
    bool LocationRecorded() const;

private:
    bool WriteLocation(const std::string& path, bool durable);
    // The path the location file names, empty when there is none.
    std::string RecordedLocation() const;

    std::string m_locationPath;
    std::string m_targetRecordPath;
    std::string m_path;
    int m_fd = -1;
    // The file open is a finished target (found at resume).
    bool m_finished = false;
    // The location and both names are on the disk.
    bool m_durable = false;
    // Forget gave the file up (it is the target now) and dropped its location.
    bool m_forgotten = false;
    VornPipeWriter m_writer;
};
