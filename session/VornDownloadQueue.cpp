/*
 * Keeps waiting downloads in a list ordered by place, with m_places mapping each waiting ticket to
 * its node and m_running holding the runs. Starts from the line go through StartNext, which takes
 * the front while the queue is open and below the maximum, and through Launch, which records the
 * run before calling the start action and drops it if the start fails. Insert, Erase and Swap
 * mirror each change to the database when there is one. Close marks the runs it stops as parked,
 * with places just ahead of the line's head, and Ended puts a parked run back there when it
 * resumes.
 */
#include "session/VornDownloadQueue.h"

#include "storage/VornDatabase.h"

#include <algorithm>
#include <utility>

VornDownloadQueue::VornDownloadQueue(Actions actions, VornDatabase* database, Clock clock)
    : m_actions(std::move(actions)), m_database(database),
      m_clock(clock ? std::move(clock) : Clock(&VornLocalTime::Now)) {}

// Values below 1 become 1.
void VornDownloadQueue::SetMaxRunning(int maximum) {
    m_maxRunning = std::max(maximum, 1);
    StartNext();
}

void VornDownloadQueue::Load() {
    if (m_database == nullptr) {
        return;
    }
    // Tickets already waiting or running are skipped. A stored place not above the last one kept
    // is raised past it: places 5 then 3 load as 5 and 6.
    for (const auto& [ticket, place] : m_database->QueuedDownloads()) {
        if (IsWaiting(ticket) || IsRunning(ticket)) {
            continue;
        }
        // Stored places keep their order; places handed out later come after them.
        const int64_t kept = std::max(place, m_line.empty() ? place : m_line.back().place + 1);
        m_line.push_back({ticket, kept});
        m_places[ticket] = std::prev(m_line.end());
        // m_nextPlace ends above every loaded place, so later Adds go behind them.
        m_nextPlace = std::max(m_nextPlace, kept + 1);
    }
}

bool VornDownloadQueue::Submit(Ticket ticket) {
    if (IsRunning(ticket)) {
        return true;
    }
    // The direct path is taken only when nothing waits; with a non-empty line, the new ticket
    // queues behind it.
    if (!IsWaiting(ticket) && m_open && m_running.size() < static_cast<size_t>(m_maxRunning) &&
        m_line.empty()) {
        // Started without passing through the line, so no place is stored for it.
        const bool started = Launch(ticket, true);
        StartNext();
        return started;
    }
    Add(ticket);
    StartNext();
    // True only when StartNext reached this ticket, which needs room and an open schedule.
    return IsRunning(ticket);
}

void VornDownloadQueue::Add(Ticket ticket) {
    if (IsWaiting(ticket) || IsRunning(ticket)) {
        return;
    }
    // m_nextPlace hands each tail place out once.
    Insert(m_line.end(), {ticket, m_nextPlace++});
}

void VornDownloadQueue::AddFirst(Ticket ticket) {
    if (IsRunning(ticket)) {
        return;
    }
    Erase(ticket);
    // The head place is one below the current first, so places may reach zero or go negative; the
    // order by place still holds.
    Insert(m_line.begin(), {ticket, m_line.empty() ? m_nextPlace++ : m_line.front().place - 1});
}

void VornDownloadQueue::Adopt(Ticket ticket, bool queued) {
    Erase(ticket);
    // operator[] creates the run if needed; an existing run keeps parked and place but gets a new
    // sequence.
    Run& run = m_running[ticket];
    run.queued = queued;
    run.sequence = m_sequence++;
}

void VornDownloadQueue::Hold(bool held) {
    if (held == m_held) {
        return;
    }
    m_held = held;
    // m_open is cleared before Close, so a stop that reports its end at once, and the StartNext
    // that follows, starts nothing. all stops Start-now runs too.
    if (held) {
        m_open = false;
        Close(true);
        return;
    }
    // Letting go re-reads the schedule, which may keep the queue closed.
    Tick();
}

bool VornDownloadQueue::StartNow(Ticket ticket) {
    if (IsRunning(ticket)) {
        return true;
    }
    // Taken out of the line and the database first. queued is false, so a schedule close leaves
    // this run alone.
    Erase(ticket);
    const bool started = Launch(ticket, false);
    StartNext();
    return started;
}

bool VornDownloadQueue::MoveUp(Ticket ticket) {
    auto found = m_places.find(ticket);
    if (found == m_places.end() || found->second == m_line.begin()) {
        return false;
    }
    // Swaps with the neighbour; a ticket already at the head (at the tail for MoveDown) does not
    // move.
    Swap(std::prev(found->second), found->second);
    return true;
}

bool VornDownloadQueue::MoveDown(Ticket ticket) {
    auto found = m_places.find(ticket);
    if (found == m_places.end() || std::next(found->second) == m_line.end()) {
        return false;
    }
    Swap(found->second, std::next(found->second));
    return true;
}

bool VornDownloadQueue::Remove(Ticket ticket) {
    if (!IsWaiting(ticket)) {
        return false;
    }
    // The database entry leaves the queue with the paused status, where Erase dequeues without
    // one.
    m_line.erase(m_places[ticket]);
    m_places.erase(ticket);
    if (m_database != nullptr) {
        m_database->Dequeue(ticket, VornDatabase::STATUS_PAUSED);
    }
    return true;
}

void VornDownloadQueue::Ended(Ticket ticket, bool resumes) {
    auto found = m_running.find(ticket);
    if (found == m_running.end()) {
        return;
    }
    // Copied because erasing invalidates found.
    const Run run = found->second;
    m_running.erase(found);
    // A resumable run that was not parked, such as one stopped by the user, does not come back;
    // neither does a parked run that completed.
    if (run.parked && resumes) {
        // Back in line ahead of those that waited when the schedule closed, in the order they had started.
        auto before = m_line.begin();
        // Goes past every entry placed before the saved place.
        while (before != m_line.end() && before->place < run.place) {
            ++before;
        }
        Insert(before, {ticket, run.place});
    }
    // The freed room goes to the line's head, which may be this ticket itself.
    StartNext();
}

void VornDownloadQueue::RequeueRunning() {
    std::vector<std::pair<uint64_t, Ticket>> running;
    for (const auto& [ticket, run] : m_running) {
        running.emplace_back(run.sequence, ticket);
    }
    // Sorted by start sequence, so the earliest start gets the lowest place: with the head at
    // place 10 and three runs, they take 7, 8 and 9. Each is inserted before the old head, which
    // keeps that order. No stop is called, and because the runs leave m_running, their later ends
    // are ignored.
    std::sort(running.begin(), running.end());
    int64_t place =
        (m_line.empty() ? m_nextPlace : m_line.front().place) - static_cast<int64_t>(running.size());
    const auto first = m_line.begin();
    for (const auto& [sequence, ticket] : running) {
        m_running.erase(ticket);
        Insert(first, {ticket, place++});
    }
}

void VornDownloadQueue::Tick() {
    const bool open = !m_held && m_schedule.IsOpen(m_clock());
    // Only a change from open to closed stops anything; staying closed does nothing, and opening
    // only lets StartNext run.
    if (m_open && !open) {
        m_open = false;
        Close(false);
    } else {
        m_open = open;
    }
    StartNext();
}

std::vector<VornDownloadQueue::Ticket> VornDownloadQueue::Waiting() const {
    std::vector<Ticket> tickets;
    tickets.reserve(m_line.size());
    for (const Entry& entry : m_line) {
        tickets.push_back(entry.ticket);
    }
    return tickets;
}

void VornDownloadQueue::StartNext() {
    // A start that ends at once may tell its end from inside its start: the loop (or the caller of the
    // start) goes on with the next one.
    if (m_starting) {
        return;
    }
    m_starting = true;
    // Room is checked again on each turn, since a failed start frees its room at once.
    while (m_open && !m_line.empty() && m_running.size() < static_cast<size_t>(m_maxRunning)) {
        const Ticket ticket = m_line.front().ticket;
        m_places.erase(ticket);
        m_line.pop_front();
        if (m_database != nullptr) {
            // A download whose start failed is no longer waiting; one that started stored its own status.
            m_database->Dequeue(ticket, VornDatabase::STATUS_PAUSED);
        }
        Launch(ticket, true);
    }
    m_starting = false;
}

bool VornDownloadQueue::Launch(Ticket ticket, bool queued) {
    Run& run = m_running[ticket];
    run.queued = queued;
    run.sequence = m_sequence++;
    // The guard keeps a start action that calls back (through Ended or Submit) from running
    // StartNext inside it. The old value is restored, so a Launch made from StartNext leaves the
    // guard set.
    const bool guard = m_starting;
    m_starting = true;
    // A missing start action counts as a failed start.
    const bool started = m_actions.start && m_actions.start(ticket);
    m_starting = guard;
    if (!started) {
        m_running.erase(ticket);
    }
    return started;
}

void VornDownloadQueue::Insert(Line::iterator before, Entry entry) {
    auto placed = m_line.insert(before, entry);
    m_places[entry.ticket] = placed;
    // Each insertion writes the ticket and its place to the database.
    Store(entry);
}

void VornDownloadQueue::Erase(Ticket ticket) {
    auto found = m_places.find(ticket);
    if (found == m_places.end()) {
        return;
    }
    m_line.erase(found->second);
    m_places.erase(found);
    if (m_database != nullptr) {
        m_database->Dequeue(ticket);
    }
}

void VornDownloadQueue::Store(const Entry& entry) {
    if (m_database != nullptr) {
        m_database->Enqueue(entry.ticket, entry.place);
    }
}

void VornDownloadQueue::Swap(Line::iterator first, Line::iterator second) {
    // Places are swapped first, then the whole entries, so the two tickets trade both position and
    // place: (A,1),(B,2) becomes (B,1),(A,2). Both database updates go in one transaction.
    std::swap(first->place, second->place);
    std::swap(*first, *second);
    m_places[first->ticket] = first;
    m_places[second->ticket] = second;
    if (m_database != nullptr) {
        VornDatabase::Transaction transaction(*m_database);
        m_database->SetQueuePlace(first->ticket, first->place);
        m_database->SetQueuePlace(second->ticket, second->place);
        transaction.Commit();
    }
}

void VornDownloadQueue::Close(bool all) {
    std::vector<std::pair<uint64_t, Ticket>> started;
    for (const auto& [ticket, run] : m_running) {
        // Runs already parked are skipped, so a second close does not move their places.
        if ((all || run.queued) && !run.parked) {
            started.emplace_back(run.sequence, ticket);
        }
    }
    std::sort(started.begin(), started.end());
    // Parked places sit just ahead of the line's head: two runs before a head at place 10 get 8
    // and 9.
    int64_t place =
        (m_line.empty() ? m_nextPlace : m_line.front().place) - static_cast<int64_t>(started.size());
    for (const auto& [sequence, ticket] : started) {
        Run& run = m_running[ticket];
        run.parked = true;
        run.place = place++;
    }
    // Every run is marked before any stop is called, since a stop may report its end through Ended
    // at once, and Ended needs parked and place already set.
    for (const auto& [sequence, ticket] : started) {
        if (m_actions.stop) {
            m_actions.stop(ticket);
        }
    }
}
