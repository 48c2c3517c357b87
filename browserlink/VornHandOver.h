#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Tells the link whether the download of a capture replied well; the link tells the extension.
using VornHandOverReporter = std::function<void(uint64_t ticket, bool good)>;

// A browser download that the browser keeps paused until the program knows whether it can fetch the
// capture itself: reported once, "good" when the download's first reply was good (the browser then drops
// its own), or "failed" (the browser resumes its own and the user loses nothing). One that is dropped
// unreported counts as failed. It reports only while its reporter lives.
class VornHandOver {
public:
    VornHandOver() = default;
    VornHandOver(uint64_t ticket, std::weak_ptr<const VornHandOverReporter> reporter);
    VornHandOver(VornHandOver&& other) noexcept;
    VornHandOver& operator=(VornHandOver&& other) noexcept;
    VornHandOver(const VornHandOver&) = delete;
    VornHandOver& operator=(const VornHandOver&) = delete;
    ~VornHandOver();

    // Something waits for the report.
    bool Waiting() const { return m_ticket != 0; }
    uint64_t Ticket() const { return m_ticket; }
    void Report(bool good);

private:
    uint64_t m_ticket = 0;
    std::weak_ptr<const VornHandOverReporter> m_reporter;
};

// The hand-overs that wait for one download: a run of the download is started, replies well, or ends
// without a good reply. The download's owner tells it of these three moments.
class VornHandOverWatch {
public:
    // Reported at once when the current (or last) run already replied well, kept otherwise.
    void Add(VornHandOver handOver);
    // A new run: nothing has replied yet.
    void RunStarted() { m_replied = false; }
    // The run's first reply was good: everything waiting hears "good".
    void Replied();
    // The run ended (paused, failed, closed, or waiting for credentials or a fresh link) without a good
    // reply: everything waiting hears "failed". After a good reply there is nothing left to tell.
    void RunEnded();
    bool HasReplied() const { return m_replied; }
    size_t WaitingCount() const { return m_waiting.size(); }

private:
    void ReportAll(bool good);

    std::vector<VornHandOver> m_waiting;
    bool m_replied = false;
};
