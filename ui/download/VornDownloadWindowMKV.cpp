/*
 * Gives the pair window two questions, whether the streams are being muxed and whether one stream
 * (audio when the flag is true, video otherwise) is done. Both are answered by the session the
 * base window owns, so the window keeps no state of its own about them.
 */
#include "ui/download/VornDownloadWindowMKV.h"

#include "session/VornDownloadSession.h"

VornDownloadWindowMKV::VornDownloadWindowMKV(VornMainWindow* mainWindow,
                                             std::unique_ptr<VornDownloadSession> session)
    : VornDownloadWindow(mainWindow, std::move(session)) {}

VornDownloadWindowMKV::~VornDownloadWindowMKV() = default;

bool VornDownloadWindowMKV::Muxing() const {
    return Session().Muxing();
}

bool VornDownloadWindowMKV::StreamDone(bool audio) const {
    return Session().StreamDone(audio);
}
