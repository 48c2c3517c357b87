#pragma once

#include "ui/download/VornDownloadWindow.h"

// The download window of an audio and video pair. Its session runs the two engines (the video one in the
// work folder's "V/", the audio one in "A/"), shows them as one download and muxes the streams into one
// Matroska file in the Video folder; the window shows the connections of both streams apart ("V", "A").
class VornDownloadWindowMKV final : public VornDownloadWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornDownloadWindowMKV)

public:
    VornDownloadWindowMKV(VornMainWindow* mainWindow, std::unique_ptr<VornDownloadSession> session);
    ~VornDownloadWindowMKV() override;

    bool IsPair() const override { return true; }
    bool Muxing() const;
    bool StreamDone(bool audio) const;
};
