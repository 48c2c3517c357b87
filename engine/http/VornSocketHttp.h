#pragma once

#include "engine/VornEngineSocket.h"
#include "engine/VornValidators.h"
#include "protocols/VornHttpBodyDrain.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VornChunkDecoder;
enum class VornAuthKind : int32_t;

// HTTP states of a connection; StateName gives their names.
enum class VornHttpState : int32_t {
    HTTP_STATE_VOID = 0,
    HTTP_STATE_CONNECT_SENT = 1,
    HTTP_STATE_PARSING_CONNECT_HEADER = 2,
    HTTP_STATE_GET_SENT = 3,
    HTTP_STATE_PARSING_HTTP_HEADER = 4,
    HTTP_STATE_PROXY_AUTH_NEED = 5,
    HTTP_STATE_WWW_AUTH_NEED = 6,
    HTTP_STATE_REDIRECTING = 7,
    HTTP_STATE_RECEIVING = 8,
};
using enum VornHttpState;

constexpr int32_t HTTP_MAX_REDIRECTS = 10;
// The header scan's line buffer holds at most this many bytes of one line.
constexpr size_t HTTP_MAX_HEADER_LINE = 32767;
// A reply's header block holds at most this many lines and bytes: a server that sends more (a block
// without end) is refused. Its headers must also be complete within the idle timeout of the request.
constexpr size_t HTTP_MAX_HEADER_LINES = 1000;
constexpr size_t HTTP_MAX_HEADER_BYTES = 262144;

// One engine connection speaking HTTP/1.1 (HTTPS through its base's TLS) for the byte range of its segment.
class VornSocketHttp : public VornEngineSocket {
public:
    VornSocketHttp(uint16_t number, VornConnectionHost* engine, const VornUrl& url);
    ~VornSocketHttp() override;

    std::string StateName() const override;
    // Also when a reply that keeps sending header lines (never silent for long) has not ended its headers
    // within the idle timeout of its request.
    bool IsIdle() const override;
    uint32_t ReceiveSpace() override;
    bool BodyGoesToSegmentFile() const override;
    bool IsReceivingBody() const override { return m_httpState == HTTP_STATE_RECEIVING; }
    bool AwaitsReply() const override {
        return m_httpState == HTTP_STATE_GET_SENT || m_httpState == HTTP_STATE_PARSING_HTTP_HEADER;
    }
    void OnConnectionState(VornSocketState oldState, VornSocketState newState) override;
    void OnReceived(int32_t count) override;
    bool Reset(bool restart, bool keepSlot) override;
    void SendRequest() override;

    void SetHttpState(VornHttpState newState);
    bool SendProxyConnect();
    bool SendHttpRequest(const std::string& range, const std::string& proxyAuthLine,
                         const std::string& serverAuthLine);
    static std::string MaskBasicCredentials(const std::string& text);
    void HandleLine(const std::string& line);
    void ParseStatusLine(const std::string& line);

    // Response handling.
    void HandleHeader(const std::string& line);
    void OnHeadersComplete();
    void OnFirstReply();
    std::wstring DeriveFileName();
    void FollowRedirect();
    bool BuildAuthHandler(VornAuthKind kind);
    int32_t FeedChunkDecoder();

    static std::string HttpStateName(VornHttpState state);

    VornHttpState HttpState() const { return m_httpState; }
    int32_t StatusCode() const { return m_statusCode; }
    const std::string& StatusLine() const { return m_statusLine; }
    const std::string& HttpVersion() const { return m_httpVersion; }
    const std::string& ContentType() const { return m_contentType; }
    const std::string& DispositionName() const { return m_dispositionName; }
    const std::string& RedirectTarget() const { return m_redirectTarget; }
    int32_t RedirectCount() const { return m_redirectCount; }

protected:
    // Derived connections (the playlist connection) end the body their own way.
    virtual void OnBodyReceived(int32_t count);

private:
    // A connection that was lost: retried by the engine's policy. kind: what it ends the download as.
    void ConnectionError(const std::wstring& text, VornFailureKind kind = FAILURE_KIND_NETWORK,
                         const std::string& reason = {});
    // A reply that is wrong: retried too, but only a bounded number of times while nothing is gained.
    void ProtocolError(const std::wstring& text, VornFailureKind kind = FAILURE_KIND_SERVER);
    bool ProxyIsHttp() const;
    // The record's method, GET when it names none.
    std::string RequestMethod() const;
    // A request went out: the time its reply's headers may take starts, and their count.
    void NoteRequestSent();
    std::string RangeText();
    void FrameHeaderLines();
    void StartBodyAfterHeaders(size_t consumed, size_t inputLength);
    void OnConnectionEnded(int32_t count);
    void HandleContentLength(const std::string& line);
    void HandleContentRange(const std::string& line);
    void HandleDisposition(const std::string& line);
    void HandleAuthenticate(const std::string& line, VornAuthKind kind);
    // Enters the authentication state once the challenge's body has been read to its end.
    void AwaitChallengeBody(VornHttpState nextState);
    void FeedChallengeBody(const char* data, size_t length);
    void OnHeadersCompleteForRequest();
    // Keeps an ETag or Last-Modified header of the reply; false for any other line.
    bool NoteValidator(const std::string& line);
    // The reply names another version of the file than the ranges hold: the download fails (true).
    bool FileChangedOnServer();
    // A 200 to a ranged request of a download that has started: the server refused the range.
    bool RangeRefused() const;
    // A pair's stream whose URL carries its range: the server answers every range with 200 and exactly
    // the bytes asked for, and a reply names no stream size.
    bool RangeInUrl() const;
    void SettleResumability();
    bool RenewalTestHolds() const;

    std::unique_ptr<VornChunkDecoder> m_chunkDecoder;
    std::string m_contentType;
    std::string m_dispositionName;
    std::string m_serverChallenge;
    std::string m_proxyChallenge;
    int32_t m_serverRound = 0;
    int32_t m_proxyRound = 0;
    int32_t m_statusCode = 0;
    std::string m_statusLine;
    std::string m_httpVersion;
    std::string m_redirectTarget;
    int32_t m_redirectCount = 0;
    VornHttpState m_httpState = HTTP_STATE_VOID;
    VornHttpBodyDrain m_challengeBody;
    // The authentication state to enter once m_challengeBody has ended; HTTP_STATE_VOID when not waiting.
    VornHttpState m_stateAfterBody = HTTP_STATE_VOID;
    // The validators of the reply being read, and whether its request carried If-Range.
    VornValidators m_replyValidators;
    bool m_sentIfRange = false;
    // The request asked for a first piece of a file whose size is not known yet.
    bool m_askedFirstPiece = false;
    // The reply's Content-Length, weighed once its headers are complete: chunked coding sent beside it (in
    // either order) wins over it.
    std::optional<std::string> m_contentLength;
    // When the request went out, and the header lines and bytes of its reply so far.
    int64_t m_requestSentAt = 0;
    size_t m_headerLines = 0;
    size_t m_headerBytes = 0;
};
