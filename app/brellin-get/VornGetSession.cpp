#include "app/brellin-get/VornGetSession.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetOutput.h"
#include "base/VornText.h"
#include "base/VornUrl.h"
#include "session/VornDownloadSession.h"
#include "storage/VornDatabase.h"

#include <filesystem>

namespace {

// The window shows a credentials dialog for the authentication failures and sends a renewal back to the
// browser; a terminal user gets the realm and what to do instead.
std::wstring errorForTerminal(VornUpdate::EndKind kind, const std::wstring& text) {
    if (kind == VornUpdate::EndKind::FRESH_URL) {
        return text + L" Run again with --restart to fetch it from the start.";
    }
    if (kind != VornUpdate::EndKind::SERVER_CREDENTIALS && kind != VornUpdate::EndKind::PROXY_CREDENTIALS) {
        return text;
    }
    const size_t at = text.find(L'@');
    std::wstring message = text.substr(0, at);
    if (at != std::wstring::npos && at + 1 < text.size()) {
        message += L" (realm: " + text.substr(at + 1) + L")";
    }
    return message + (kind == VornUpdate::EndKind::SERVER_CREDENTIALS
                          ? L" Give the user name and password with --user USER:PASSWORD."
                          : L" Check the proxy's user name and password.");
}

} // namespace

VornGetSession::VornGetSession(VornGetContext& context, int tag, std::string url, std::string audioUrl,
                               int32_t storedId)
    : m_context(context), m_options(*context.options), m_database(*context.database), m_tag(tag),
      m_url(std::move(url)), m_audioUrl(std::move(audioUrl)), m_storedId(storedId) {
    // Shown and printed without a password the URL may carry.
    m_view.url = m_url.empty() ? std::string() : vornUrlWithoutPassword(m_url);
}

// A run that ends early (an error of the run itself) still must not leave engines running: the session
// ends them without another post.
VornGetSession::~VornGetSession() = default;

bool VornGetSession::Claim() {
    m_slot = std::make_unique<VornGetMailbox::Slot>(*m_context.mailbox, m_tag);
    return Prepare();
}

bool VornGetSession::Launch() {
    if (!StartSession()) {
        return false;
    }
    m_started = true;
    m_context.output->Started(m_view);
    return true;
}

void VornGetSession::Abandon() {
    m_session.reset();
    Refuse(VornGetExitStatus::EXIT_FILE, "cannot store the download in " + m_database.Path().string());
}

bool VornGetSession::StartSession() {
    VornSessionOptions options;
    options.fixedName = vornUtf8ToWide(m_options.outputName);
    options.protocolRetries = m_options.retries;
    options.insecure = m_options.insecure;
    if (m_options.timeoutSeconds) {
        options.idleTimeoutMillis = *m_options.timeoutSeconds * 1000;
    }
    options.categoryFolders = m_categories;
    options.connectionsAtOnce = m_context.connectionsAtOnce;
    if (m_customFolder) {
        options.pairTargetFolder = m_destination;
    }
    // Whoever runs with -v reads the streams' logs where they were written.
    options.keepStreamLogs = true;
    m_session->SetOptions(options);
    if (m_context.user) {
        m_session->SetServerCredentials(m_context.user->first, m_context.user->second);
    } else if (!m_urlPassword.empty()) {
        m_session->SetServerCredentials(m_urlUser, m_urlPassword);
    }
    if (m_options.verbose) {
        const std::string work = vornWideToUtf8(m_session->WorkFolder());
        for (const char* log : IsPair() ? std::vector<const char*>{"V/LogFile.txt", "A/LogFile.txt"}
                                        : std::vector<const char*>{"LogFile.txt"}) {
            m_logs.emplace_back(work + log);
        }
    }
    if (m_session->Start()) {
        return true;
    }
    const std::string text =
        m_session->LastEnd() ? vornWideToUtf8(m_session->LastEnd()->text) : std::string();
    switch (m_session->StartFailure()) {
    case VornStartFailure::PROXY:
        return Refuse(VornGetExitStatus::EXIT_USAGE, text);
    case VornStartFailure::ENGINE:
        return Refuse(VornGetExitStatus::EXIT_FILE, text);
    default:
        return Refuse(VornGetExitStatus::EXIT_FAILED, text);
    }
}

void VornGetSession::Handle(const VornMessage& message) {
    if (m_session) {
        m_session->Handle(message);
    }
}

void VornGetSession::Poll() {
    for (VornGetLogTail& log : m_logs) {
        for (const std::string& line : log.NewLines()) {
            m_context.output->LogLine(m_view, line);
        }
    }
}

void VornGetSession::Stop() {
    if (m_session) {
        m_session->Stop();
    }
}

bool VornGetSession::Ended() const {
    return !m_started || m_session->LastEnd().has_value();
}

const VornGetOutcome& VornGetSession::Finish() {
    if (m_finished) {
        return m_outcome;
    }
    m_finished = true;
    if (!m_started) {
        return m_outcome;
    }
    DecideOutcome();
    Poll();
    if (m_outcome.status == VornGetExitStatus::EXIT_COMPLETE) {
        VerifyChecksum();
    }
    return m_outcome;
}

bool VornGetSession::Settled() {
    return !m_session || m_session->Settled();
}

void VornGetSession::Release() {
    m_session.reset();
    Poll();
}

void VornGetSession::DecideOutcome() {
    const VornUpdate::Ended& ended = *m_session->LastEnd();
    switch (ended.kind) {
    case VornUpdate::EndKind::COMPLETED: {
        m_outcome.status = VornGetExitStatus::EXIT_COMPLETE;
        m_outcome.path = vornWideToUtf8(m_session->TargetFolder() + m_session->Record().fileName);
        std::error_code ignored;
        const uintmax_t size = std::filesystem::file_size(m_outcome.path, ignored);
        m_outcome.size = ignored ? 0 : static_cast<int64_t>(size);
        return;
    }
    case VornUpdate::EndKind::STOPPED:
        m_outcome.status = VornGetExitStatus::EXIT_INTERRUPTED;
        m_outcome.message = "stopped; run the same command again to resume (download " +
                            std::to_string(m_session->Id()) + ")";
        return;
    case VornUpdate::EndKind::SERVER_CREDENTIALS:
    case VornUpdate::EndKind::PROXY_CREDENTIALS:
    case VornUpdate::EndKind::FRESH_URL:
        // Nobody is asked for credentials or a fresh URL here: the download failed.
        m_session->StoreFailure(ended.text);
        break;
    case VornUpdate::EndKind::FAILED:
        break;
    }
    m_outcome.status = VornGetExitStatus::ForFailure(ended.failure);
    m_outcome.message = vornWideToUtf8(errorForTerminal(ended.kind, ended.text));
    m_outcome.reason = ended.reason;
}

void VornGetSession::VerifyChecksum() {
    if (!m_options.checksum) {
        return;
    }
    std::string digest;
    std::string error;
    if (!m_options.checksum->Compute(m_outcome.path, digest, error)) {
        m_outcome.status = VornGetExitStatus::EXIT_FILE;
        m_outcome.message = error;
        return;
    }
    if (digest != m_options.checksum->expected) {
        m_outcome.status = VornGetExitStatus::EXIT_CHECKSUM;
        m_outcome.message = "checksum mismatch: the " + m_options.checksum->name + " of " + m_outcome.path +
                            " is " + digest + ", not " + m_options.checksum->expected +
                            "; the file is kept, but it is unverified";
    }
}

void VornGetSession::OnSessionUpdate(VornDownloadSession&, const VornDownloadUpdate& update) {
    if (const auto* name = std::get_if<VornUpdate::FileName>(&update)) {
        m_view.name = vornWideToUtf8(name->name);
    } else if (const auto* size = std::get_if<VornUpdate::FileSize>(&update)) {
        m_view.progress.SetFileSize(size->size);
    } else if (const auto* progress = std::get_if<VornUpdate::Progress>(&update)) {
        m_view.progress.OnProgress(*progress);
    } else if (const auto* folder = std::get_if<VornUpdate::TargetFolder>(&update)) {
        m_view.folder = vornWideToUtf8(folder->folder);
    } else if (const auto* retry = std::get_if<VornUpdate::Retry>(&update)) {
        m_context.output->Retrying(
            m_view, VornGetRetry{retry->connection, retry->attempt, retry->limit, retry->text});
    } else if (const auto* ended = std::get_if<VornUpdate::Ended>(&update)) {
        if (ended->kind == VornUpdate::EndKind::COMPLETED && m_view.progress.FileSize() > 0) {
            m_view.progress.SetFigures(m_view.progress.FileSize(), m_view.progress.Speed(), "");
        }
    }
}
