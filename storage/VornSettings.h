#pragma once

#include "storage/VornSettingsFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The program's settings, read from and written to the per-user settings file at the moment they are
// needed: there is no copy in memory, and a missing value yields its default. Safe to call from any
// thread; failures are silent (a failed read gives the default, a failed write leaves nothing stored).
class VornSettings {
public:
    static constexpr const char* MAX_CONNECTIONS = "MaxConnections";
    static constexpr const char* BAND_WIDTH_LIMIT = "BandWidthLimit";
    static constexpr const char* CONNECTIONS_AT_ONCE = "ConnectionsAtOnce";
    static constexpr const char* COMPLETION_DIALOG = "CompletionDialog";
    static constexpr const char* CATEGORY_FOLDERS = "CategoryFolders";
    // The folder new downloads go to (category folders below it); empty: the system's Downloads folder.
    static constexpr const char* DOWNLOAD_FOLDER = "DownloadFolder";
    static constexpr const char* APP_AUTO_START = "AppAutoStart";
    static constexpr const char* SOCKS_VERSION = "SocksVersion";
    static constexpr const char* LAST_DOWNLOAD_ID = "LastDownloadID";
    // The browser-extension origins that may use the browser link, separated by blanks.
    static constexpr const char* ALLOWED_EXTENSIONS = "AllowedExtensions";

    // The file of the current user, found afresh from the environment on every call.
    static VornSettingsFile File();

    // The integer, or the default when it is missing or stored as a text.
    static int32_t ReadInteger(const std::string& name, int32_t defaultValue);
    // On only when the stored integer is exactly 1, so a missing value means off.
    static bool ReadFlag01(const std::string& name);
    // On when the stored integer is below 2, so a missing value (read as 0) means on.
    static bool ReadFlag12(const std::string& name);
    // The text, or the default when it is missing, empty or stored as an integer.
    static std::string ReadText(const std::string& name, const std::string& defaultValue);

    static bool WriteInteger(const std::string& name, int32_t value);
    static bool WriteFlag01(const std::string& name, bool on);
    static bool WriteFlag12(const std::string& name, bool on);
    static bool WriteText(const std::string& name, const std::string& text);

    // 1, 2, 4, 8, 12, 16, 24 or 32 (by the low byte of the stored value); anything else reads as 8.
    static int32_t MaxConnections();
    // Kilobytes per second for a new download; 0 means no limit.
    static int32_t BandWidthLimit();
    static bool ConnectionsAtOnce();
    static bool CompletionDialog();
    static bool CategoryFolders();
    static bool AppAutoStart();
    // The chosen download folder when one is stored and absolute, else the system's Downloads folder.
    static std::filesystem::path DownloadFolder();
    // 4 or 5 (by the low byte of the stored value); anything else reads as 5.
    static int32_t SocksVersion();

    static bool SetMaxConnections(int32_t count);
    static bool SetBandWidthLimit(int32_t kilobytesPerSecond);
    static bool SetConnectionsAtOnce(bool on);
    static bool SetCompletionDialog(bool on);
    static bool SetCategoryFolders(bool on);
    // An empty path goes back to the system's Downloads folder.
    static bool SetDownloadFolder(const std::filesystem::path& folder);
    static bool SetSocksVersion(int32_t version);

    // The origins of AllowedExtensions, in their stored order.
    static std::vector<std::string> AllowedExtensions();
    // Adds an origin to AllowedExtensions (nothing when it is there); false when it could not be stored.
    // The read and the write happen under one lock, so two programs adding at once lose neither.
    static bool AllowExtension(const std::string& origin);
    // Takes an origin out of AllowedExtensions; false when it could not be stored.
    static bool ForgetExtension(const std::string& origin);

    // Hands out the next download id (the first is 1) and leaves it stored. The read and the write
    // happen under one lock, so two callers at once never get the same id.
    static int32_t NextDownloadId();

    // Stores AppAutoStart, then writes the autostart entry for the running program (on) or removes it
    // (off). When the program's own path cannot be found only the setting is stored.
    static void SetAutoStart(bool on);
    static void SetAutoStart(bool on, const std::filesystem::path& programPath);
};
