#pragma once

#include "engine/http/VornSocketHttp.h"
#include "protocols/VornBuffer.h"
#include "protocols/VornHlsPlaylist.h"

#include <cstdint>
#include <string>
#include <vector>

// The connection of an HLS download's first phase: an HTTP connection whose body is not written to a
// file but collected and read as a playlist. When the playlist is complete (its announced length has
// arrived, or the server ended a body of unknown length) the engine's state becomes Completed and the
// engine takes the piece URLs and the duration text. A master playlist is followed to one variant.
class VornSocketHlsMaster : public VornSocketHttp {
public:
    // Holds the unfinished last line between reads; a line this long is refused.
    static constexpr uint32_t PLAYLIST_CAPACITY = 32768;
    // A playlist's whole reply; far above the largest playlist the piece limits allow, it ends a reply
    // that never does (comment lines without end).
    static constexpr int64_t MAX_PLAYLIST_BYTES = 64LL << 20;

    VornSocketHlsMaster(VornConnectionHost* engine, const VornUrl& url);
    ~VornSocketHlsMaster() override;

    uint32_t ReceiveSpace() override;
    // Always the HTTP reset with restart set and keepSlot clear: a playlist is fetched again whole.
    bool Reset(bool restart, bool keepSlot) override;
    // Count 0: the HTTP layer saw the end of a body of unknown length.
    void ConsumeBody(int32_t count) override;
    // Every request starts a playlist afresh.
    void SendRequest() override;

    const std::vector<std::string>& PieceUrls() const { return m_reader.PieceUrls(); }
    size_t PieceCount() const { return m_reader.PieceUrls().size(); }
    double Duration() const { return m_reader.Duration(); }
    std::string DurationText() const { return m_reader.DurationText(); }
    std::string Identity() const { return m_reader.Identity(); }

private:
    // Reads the complete lines of what the playlist buffer and the receive buffer hold; the unfinished
    // last line stays in the playlist buffer. False when the download failed.
    bool ReadLines();
    // The whole body is in: true when the playlist phase is complete.
    bool Finish();
    bool CheckPieces();
    void FollowVariant();
    // The playlist's text cannot be used: the download ends (as the server's failure).
    void Refuse(const std::wstring& text);
    // The playlist did not arrive whole: fetched again by the engine's policy.
    void Fail(const std::wstring& text, VornFailureKind kind = FAILURE_KIND_NETWORK,
              const std::string& reason = {});
    void EndAfterFailure();

    VornHlsPlaylist m_reader;
    VornBuffer<char> m_playlist{PLAYLIST_CAPACITY};
    int64_t m_received = 0;
    bool m_variantFollowed = false;
};
