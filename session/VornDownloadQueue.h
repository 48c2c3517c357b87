#pragma once

#include "session/VornQueueSchedule.h"

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

class VornDatabase;

// The downloads that wait their turn: an ordered line of waiting downloads of which at most a maximum run
// at once. When a running one ends (complete, failed, stopped) the first waiting one starts; a schedule
// opens and closes the queue at times of day, and closing stops the downloads it started (as Stop does,
// so they resume) and puts them first in line again. With a database the line and its order are stored
// (a waiting download has the status "Queued"), so it holds across restarts.
//
// Downloads are named by tickets: the desktop program's download ids, brellin-get's places in its URL
// list. The queue starts and stops them through its front end's actions, and the front end tells it every
// run's end. Starting the next one takes the line's first: no step reads the whole line, except a move
// or removal by ticket, which finds it through a map. Used on the front end's thread.
class VornDownloadQueue {
public:
    using Ticket = int32_t;
    using Clock = std::function<VornLocalTime()>;
    struct Actions {
        // Starts a download; false when it could not (it then counts as ended, and the next one is tried).
        std::function<bool(Ticket)> start;
        // Stops a running download the way the user's Stop does; its end is told later through Ended.
        std::function<void(Ticket)> stop;
    };

    // database may be null (nothing stored); clock tells the schedule the local time (tests give their own).
    explicit VornDownloadQueue(Actions actions, VornDatabase* database = nullptr, Clock clock = {});

    // 1 or more; more room starts waiting downloads at once, less stops nothing (the next ends make room).
    void SetMaxRunning(int maximum);
    int MaxRunning() const { return m_maxRunning; }
    // Looked at by the next Tick.
    void SetSchedule(const VornQueueSchedule& schedule) { m_schedule = schedule; }
    const VornQueueSchedule& Schedule() const { return m_schedule; }
    // The stored line, in its order (after the downloads already waiting); starts nothing.
    void Load();

    // A new download: it starts at once when fewer than the maximum run and the schedule is open, else it
    // waits at the end of the line. True when it started.
    bool Submit(Ticket ticket);
    // Waits at the end of the line without being started now.
    void Add(Ticket ticket);
    // Waits first in line (a download the user resumed while the maximum ran): moved there when it waits
    // already; nothing for a running one.
    void AddFirst(Ticket ticket);
    // A download the front end started itself (a captured one, one started before its turn): it counts
    // as running. queued: it took a place the queue had free, and the schedule's close stops it.
    void Adopt(Ticket ticket, bool queued);
    // Starts a download now whatever the maximum (the user's "Start now"), taking it out of the line.
    bool StartNow(Ticket ticket);
    bool MoveUp(Ticket ticket);
    bool MoveDown(Ticket ticket);
    // Out of the line without starting (stored as "Paused"); false when it was not waiting.
    bool Remove(Ticket ticket);
    // A running download's run ended. resumes: it was stopped and may go on later (the schedule's stops
    // wait first in line again); otherwise it completed or failed. Its room goes to the next one.
    void Ended(Ticket ticket, bool resumes);
    // Holds the queue ("Pause all"): every running download is stopped and waits first in line; nothing
    // starts until it is let go ("Resume all").
    void Hold(bool held);
    bool Held() const { return m_held; }
    // Every running download goes back to the head of the line, in the order they started, before the
    // front end stops them itself (the desktop program's exit with "ResumeAtStart": the next start
    // resumes them first). Their ends are no longer awaited.
    void RequeueRunning();
    // Looks at the schedule and starts what fits: call it now and then (every few seconds) and after Load.
    void Tick();

    bool IsWaiting(Ticket ticket) const { return m_places.count(ticket) > 0; }
    bool IsRunning(Ticket ticket) const { return m_running.count(ticket) > 0; }
    size_t RunningCount() const { return m_running.size(); }
    size_t WaitingCount() const { return m_line.size(); }
    // The line in order.
    std::vector<Ticket> Waiting() const;
    // The schedule lets downloads start (as the last Tick found it).
    bool IsOpen() const { return m_open; }

private:
    struct Entry {
        Ticket ticket;
        int64_t place;
    };
    struct Run {
        // Started by the queue (not "Start now"): the schedule's close stops it.
        bool queued = false;
        // Stopped by the schedule's close: when its end comes it waits again at this place.
        bool parked = false;
        int64_t place = 0;
        // Starts in order, so that the schedule's stops wait again in the order they started.
        uint64_t sequence = 0;
    };
    using Line = std::list<Entry>;

    void StartNext();
    bool Launch(Ticket ticket, bool queued);
    void Insert(Line::iterator before, Entry entry);
    void Erase(Ticket ticket);
    void Store(const Entry& entry);
    void Swap(Line::iterator first, Line::iterator second);
    // Stops the downloads the queue started (every running one with all) and keeps their places.
    void Close(bool all);

    Actions m_actions;
    VornDatabase* m_database;
    Clock m_clock;
    VornQueueSchedule m_schedule;
    int m_maxRunning = 3;
    bool m_open = true;
    bool m_held = false;
    bool m_starting = false;
    Line m_line;
    std::unordered_map<Ticket, Line::iterator> m_places;
    std::unordered_map<Ticket, Run> m_running;
    int64_t m_nextPlace = 1;
    uint64_t m_sequence = 0;
};
