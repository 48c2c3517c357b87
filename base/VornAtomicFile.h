#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Replaces a file's contents so that a reader sees either the old file or the new one, never a part,
// and a crash at any point leaves one of the two in place: the data goes to a temporary file in the
// same folder, is flushed to disk, and is then renamed over the target, and the folder is synced so
// that the rename itself survives.
class VornAtomicFile {
public:
    // Same contract as Write(2); tests pass one that fails part-way to stand in for a full disk.
    using Writer = std::function<ssize_t(int fd, const char* data, size_t size)>;

    struct Options {
        // The temporary file is the target's name + ".tmp" instead of a fresh name: for a folder only
        // this program writes (a download's work folder), where the next write overwrites what a crash
        // left and the owner's cleanup knows the name.
        bool fixedTemporary = false;
        // The mode of a fixed temporary file (a fresh one is made for the owner alone).
        mode_t mode = 0600;
        // A target that is a symbolic link (as dotfile managers keep files) is replaced where it lives,
        // so the link survives the rename.
        bool throughLinks = true;
        // Data synced before the rename, the folder after it. Without the first, a crash may leave the
        // old contents or the new; without the second, the old name may come back.
        bool syncData = true;
        bool syncFolder = true;
        // Empty: write(2).
        Writer writer;
    };

    // The options for a file of a download's work folder (fixed temporary, links not followed).
    static Options InWorkFolder(mode_t mode, bool durable);

    // False when any step fails; the target is then unchanged and no temporary file is left behind.
    static bool Replace(const std::filesystem::path& target, std::string_view contents);
    static bool Replace(const std::filesystem::path& target, std::string_view contents, const Writer& writer);
    static bool Replace(const std::filesystem::path& target, std::string_view contents,
                        const Options& options);

private:
    static bool WriteAll(int fd, std::string_view contents, const Writer& writer);
};
