/*
 * Keeps a one-shot report for a paused browser download. A nonzero ticket means something still
 * waits; reporting or moving always leaves the ticket zero, so each ticket is reported at most
 * once. The watch holds the hand-overs of one download and reports them all good on the run's
 * first good reply, or failed when the run ends. One added after a good reply hears good at once.
 */
#include "browserlink/VornHandOver.h"

#include <utility>

VornHandOver::VornHandOver(uint64_t ticket, std::weak_ptr<const VornHandOverReporter> reporter)
    : m_ticket(ticket), m_reporter(std::move(reporter)) {}

VornHandOver::VornHandOver(VornHandOver&& other) noexcept
    : m_ticket(std::exchange(other.m_ticket, 0)), m_reporter(std::move(other.m_reporter)) {}

VornHandOver& VornHandOver::operator=(VornHandOver&& other) noexcept {
    if (this != &other) {
        // The ticket this object held is reported failed before another takes its place.
        Report(false);
        m_ticket = std::exchange(other.m_ticket, 0);
        m_reporter = std::move(other.m_reporter);
    }
    return *this;
}

VornHandOver::~VornHandOver() {
    // Nobody will say the download went well: the browser must not wait for it.
    Report(false);
}

void VornHandOver::Report(bool good) {
    // Cleared before the call, so a reporter that reaches this object again finds nothing to
    // report; a dead reporter still clears it.
    const uint64_t ticket = std::exchange(m_ticket, 0);
    if (ticket == 0) {
        return;
    }
    if (std::shared_ptr<const VornHandOverReporter> reporter = m_reporter.lock()) {
        (*reporter)(ticket, good);
    }
}

void VornHandOverWatch::Add(VornHandOver handOver) {
    if (!handOver.Waiting()) {
        return;
    }
    if (m_replied) {
        handOver.Report(true);
        return;
    }
    m_waiting.push_back(std::move(handOver));
}

void VornHandOverWatch::Replied() {
    m_replied = true;
    ReportAll(true);
}

void VornHandOverWatch::RunEnded() {
    ReportAll(false);
}

void VornHandOverWatch::ReportAll(bool good) {
    // Taken out first: a report may reach code that adds to this watch again.
    std::vector<VornHandOver> waiting;
    // Hand-overs added during the reports land in the fresh m_waiting and wait for the next
    // moment.
    waiting.swap(m_waiting);
    for (VornHandOver& handOver : waiting) {
        handOver.Report(good);
    }
}
