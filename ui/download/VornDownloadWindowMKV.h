#pragma once

#include "ui/download/VornDownloadWindow.h"

class VornPairLink;

// The download window of an audio and video pair: two engines, the video one in the work folder's "V/"
// and the audio one in "A/", both merging their stream into the work folder ("Video.webm",
// "Audio.webm"). The window shows them as one download (sizes, bytes and speeds added); when the first
// stream is complete its engine goes and the other leaves pair mode (the whole speed limit is its own),
// and the engine that completes last muxes both into one Matroska file in the Video folder.
class VornDownloadWindowMKV final : public VornDownloadWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornDownloadWindowMKV)

public:
    static constexpr const char* kMuxingLabel = "Muxing MKV...";
    static constexpr const char* kMimeType = "video/matroska";

    VornDownloadWindowMKV(VornMainWindow* mainWindow, const VornDownloadRecord& record,
                          const std::wstring& destinationFolder, const std::wstring& temporaryFolder,
                          bool resume);
    ~VornDownloadWindowMKV() override;

    bool IsPair() const override { return true; }
    bool IsRunning() const override { return m_engine != nullptr || m_audioEngine != nullptr || m_muxing; }
    void Start() override;
    void ApplySpeedLimit() override;
    void ApplyConnections() override;

    bool Muxing() const { return m_muxing; }
    bool StreamDone(bool audio) const { return StreamOf(audio).done; }

protected:
    void OnEngineProgress(const std::string& text) override;
    void OnAudioEngineProgress(const std::string& text) override;
    void OnEngineEvent(const std::string& text) override;
    void OnAudioEngineEvent(const std::string& text) override;
    bool StopEngines() override;

private:
    struct Stream {
        // -1 while unknown.
        int64_t size = -1;
        int64_t downloaded = 0;
        int64_t speed = 0;
        std::string timeLeft;
        std::string state;
        bool done = false;
    };

    Stream& StreamOf(bool audio) { return audio ? m_audio : m_video; }
    const Stream& StreamOf(bool audio) const { return audio ? m_audio : m_video; }
    std::unique_ptr<VornDownloadEngine>& EngineOf(bool audio) { return audio ? m_audioEngine : m_engine; }
    std::unique_ptr<VornDownloadEngine> MakeEngine(bool audio, const std::shared_ptr<VornPairLink>& link,
                                                   bool alone);

    void StreamProgress(bool audio, const std::string& text);
    void StreamEvent(bool audio, const std::string& text);
    void StreamSize(bool audio, const std::string& payload);
    void StreamCompleted(bool audio);
    void StreamCanceled(bool audio);
    void StreamFailed(bool audio, const std::string& payload);
    void MuxProgress(const std::string& payload);
    void MuxDone();
    void ShowCombinedProgress(bool full);
    void AdoptFileName(const std::wstring& name);
    void QuitEngine(std::unique_ptr<VornDownloadEngine>& engine);

    std::unique_ptr<VornDownloadEngine> m_audioEngine;
    Stream m_video;
    Stream m_audio;
    bool m_muxing = false;
    // Both sizes added, once both are known.
    int64_t m_total = -1;
    // The name the audio engine would give the muxed file, should it be the one that muxes.
    std::wstring m_audioFileName;
};
