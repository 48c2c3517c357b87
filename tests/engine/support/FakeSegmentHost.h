/*
 * Provides fakes that segment-manager tests drive in place of the engine. FakeSegmentHost records
 * logs, posted events and file names, and answers the engine's questions from public fields that
 * tests set beforehand. When its manager pointer is set, it forwards the file size and name to
 * that manager. FakeSegmentConnection holds at most one segment: Take links both sides, Close
 * unlinks the segment's side, and Reset counts the call, then closes. Tests read the counters and
 * vectors afterwards.
 */
#pragma once

#include "engine/VornSegment.h"
#include "engine/VornSegmentClient.h"
#include "engine/VornSegmentHost.h"
#include "engine/VornSegmentManager.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Header only: the support library does not link the engine.

// An engine stand-in for segment-manager tests: records logs and events and answers the settings.
class FakeSegmentHost : public VornSegmentHost {
public:
    void Log(int32_t level, const std::string& text) override { logs.emplace_back(level, text); }
    void PostEvent(int32_t code, const std::string& payload) override {
        events.emplace_back(code, payload);
        // The match is on the posted event's code. Once cancelled is set, MergeCancelled reports
        // it; 0 turns this off.
        if (cancelAfterEvents != 0 && code == cancelAfterEvents)
            cancelled = true;
    }
    bool SetFileSize(int64_t size) override;
    void SetFileName(const std::wstring& name) override;
    std::wstring DerivedFileName() const override { return derivedName; }
    void EnterMerging() override { ++mergingEntered; }
    bool MergeCancelled() const override { return cancelled; }
    bool DownloadCompleted() const override { return completed; }
    bool IsFtpDownload() const override { return ftp; }
    bool IsChunked() const override { return chunked; }
    int CategoryFoldersSetting() const override { return categoryFolders; }
    std::wstring CategoryOf(const std::wstring& fileName) const override;
    std::wstring UniqueFileName(const std::wstring& name, const std::wstring& folder) const override;

    bool HasLog(const std::string& text) const;
    std::vector<std::string> EventPayloads(int32_t code) const;

    VornSegmentManager* manager = nullptr;
    std::vector<std::pair<int32_t, std::string>> logs;
    std::vector<std::pair<int32_t, std::string>> events;
    std::vector<std::wstring> fileNames;
    std::wstring derivedName = L"download.bin";
    int mergingEntered = 0;
    bool cancelled = false;
    // An event code whose first post stops the download (0: none).
    int32_t cancelAfterEvents = 0;
    bool completed = false;
    bool ftp = false;
    bool chunked = false;
    int categoryFolders = 1;
};

// A connection stand-in: its close detaches it from its segment, as the engine socket's does.
class FakeSegmentConnection : public VornSegmentClient {
public:
    explicit FakeSegmentConnection(int number) : m_number(number) {}
    // The shown id is one-based: number 0 gives "1".
    std::string IdText() const override { return std::to_string(m_number + 1); }
    bool IsReceivingBody() const override { return receiving; }
    int64_t BytesOnTheWay() const override { return onTheWay; }
    int64_t RequestedEnd() const override { return requestedEnd; }
    bool Reset(bool restart, bool keepSlot) override;
    // Clears only this side of the link; the segment is not told. The call is counted in released.
    void ReleaseSegment() override {
        segment = nullptr;
        ++released;
    }

    // What the engine's StartTransfer does with an assigned segment.
    void Take(VornSegment* assigned) {
        // Links both directions, so the segment knows its client and the connection knows its
        // segment.
        segment = assigned;
        assigned->Attach(this);
    }
    // The connection's close.
    void Close() {
        // Detaches the segment from this connection but leaves segment set here; only
        // ReleaseSegment clears it.
        if (segment)
            segment->Attach(nullptr);
    }

    VornSegment* segment = nullptr;
    bool receiving = false;
    int64_t onTheWay = 0;
    int64_t requestedEnd = -1;
    int resets = 0;
    int released = 0;

private:
    int m_number;
};

// A size of 0 is refused, with nothing forwarded or recorded. Otherwise the manager gets the size
// before the event records it in decimal.
inline bool FakeSegmentHost::SetFileSize(int64_t size) {
    if (size == 0)
        return false;
    if (manager)
        manager->SetFileSize(size);
    events.emplace_back(ENGINE_EVENT_FILE_SIZE, std::to_string(size));
    return true;
}

inline void FakeSegmentHost::SetFileName(const std::wstring& name) {
    fileNames.push_back(name);
    if (manager)
        manager->SetFileName(name);
    // The payload copies each wide character into one char.
    events.emplace_back(ENGINE_EVENT_FILE_NAME, std::string(name.begin(), name.end()));
}

inline std::wstring FakeSegmentHost::CategoryOf(const std::wstring& fileName) const {
    // Only names ending in ".mp4" get the category Video; every other name, including one without
    // an extension, gets Misc.
    return fileName.ends_with(L".mp4") ? L"Video" : L"Misc";
}

inline std::wstring FakeSegmentHost::UniqueFileName(const std::wstring& name,
                                                    const std::wstring& folder) const {
    // The stem runs up to the last dot and the extension starts at it. A name with no dot keeps
    // its whole text as the stem and gets no extension. For "a.mp4" in a folder that already holds
    // "a(1).mp4", the result is "a(2).mp4". Numbering starts at 1, so the plain name is never
    // returned. folder is joined by plain concatenation, so it must already end in a separator.
    std::wstring stem = name.substr(0, name.rfind(L'.'));
    std::wstring extension = name.find(L'.') == std::wstring::npos ? L"" : name.substr(name.rfind(L'.'));
    for (int n = 1;; ++n) {
        std::wstring candidate = stem + L"(" + std::to_wstring(n) + L")" + extension;
        if (!std::filesystem::exists(std::filesystem::path(folder + candidate)))
            return candidate;
    }
}

inline bool FakeSegmentHost::HasLog(const std::string& text) const {
    for (auto& entry : logs)
        if (entry.second == text)
            return true;
    return false;
}

inline std::vector<std::string> FakeSegmentHost::EventPayloads(int32_t code) const {
    std::vector<std::string> payloads;
    for (auto& event : events)
        if (event.first == code)
            payloads.push_back(event.second);
    return payloads;
}

// Both flags are ignored. Every call counts a reset, stops receiving, detaches through Close and
// reports false.
inline bool FakeSegmentConnection::Reset(bool, bool) {
    ++resets;
    receiving = false;
    Close();
    return false;
}
