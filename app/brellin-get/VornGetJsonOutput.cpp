/*
 * Writes each download event as one JSON object per line on standard output. event() starts every
 * object with the same three fields, and each handler appends its own fields in a fixed order.
 * m_shown holds, per download id, when its last progress line was written: Started stamps it,
 * Completed and Failed erase it, and Progress reads it to space progress lines at least
 * PROGRESS_EVERY_MS apart. Unknown figures go out as JSON null, so a field is present whether or
 * not its value is known.
 */
#include "app/brellin-get/VornGetJsonOutput.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetJson.h"

#include <iostream>

namespace {

// Least gap between two progress objects of one download, in the units Now() returns.
constexpr int64_t PROGRESS_EVERY_MS = 1000;

// VornGetJson keeps insertion order, so every object begins with "event", "id" and "url" in that
// order, and the caller's fields follow.
VornGetJson event(const char* name, const VornGetView& view) {
    VornGetJson json;
    json.Add("event", name).Add("id", static_cast<int64_t>(view.id)).Add("url", view.url);
    return json;
}

// An empty name still writes the "file" key, as null, so readers always find the field.
void addName(VornGetJson& json, const VornGetView& view) {
    if (view.name.empty()) {
        json.AddNull("file");
    } else {
        json.Add("file", view.name);
    }
}

// std::endl flushes, so a program reading the pipe gets each event when it happens rather than
// when the buffer fills.
void print(const VornGetJson& json) {
    std::cout << json.Text() << std::endl;
}

} // namespace

void VornGetJsonOutput::Started(const VornGetView& view) {
    // Stamping the start time holds the first progress object back until one interval after
    // "start".
    m_shown[view.id] = Now();
    VornGetJson json = event("start", view);
    addName(json, view);
    print(json.Add("folder", view.folder));
}

void VornGetJsonOutput::Retrying(const VornGetView& view, const VornGetRetry& retry) {
    VornGetJson json = event("retry", view);
    json.Add("connection", retry.connection).Add("attempt", retry.attempt).Add("limit", retry.limit);
    print(json.Add("message", retry.text));
}

void VornGetJsonOutput::Completed(const VornGetView& view, const VornGetOutcome& outcome) {
    // Dropping the entry keeps the map to running downloads; a later Progress call for the same id
    // would stamp it afresh through try_emplace.
    m_shown.erase(view.id);
    VornGetJson json = event("done", view);
    addName(json, view);
    print(json.Add("path", outcome.path).Add("size", outcome.size));
}

void VornGetJsonOutput::Failed(const VornGetView& view, const VornGetOutcome& outcome) {
    m_shown.erase(view.id);
    VornGetJson json = event("error", view);
    addName(json, view);
    json.Add("status", outcome.status).Add("kind", VornGetExitStatus::Name(outcome.status));
    json.Add("message", outcome.message);
    if (outcome.reason.empty()) {
        json.AddNull("reason");
    } else {
        json.Add("reason", outcome.reason);
    }
    if (outcome.path.empty()) {
        json.AddNull("path");
    } else {
        json.Add("path", outcome.path);
    }
    print(json);
}

void VornGetJsonOutput::Progress(const std::vector<const VornGetView*>& running) {
    const int64_t now = Now();
    for (const VornGetView* view : running) {
        // try_emplace stores now only for an id not yet in the map, and the difference is then 0,
        // so that download is skipped this time. For example, a stamp of 0 skips calls at 400 and
        // 900, prints at 1000 and re-stamps to 1000.
        auto shown = m_shown.try_emplace(view->id, now).first;
        if (now - shown->second < PROGRESS_EVERY_MS) {
            continue;
        }
        shown->second = now;
        const VornGetProgress& progress = view->progress;
        VornGetJson json = event("progress", *view);
        addName(json, *view);
        json.Add("downloaded", progress.Downloaded());
        // A negative file size means the size is not known yet and is written as null.
        if (progress.FileSize() < 0) {
            json.AddNull("size");
        } else {
            json.Add("size", progress.FileSize());
        }
        // AddFraction turns a negative percentage into null by itself; "speed" is always written
        // as a number.
        json.AddFraction("percent", progress.Percentage()).Add("speed", progress.Speed());
        if (progress.SecondsLeft() < 0) {
            json.AddNull("eta");
        } else {
            json.Add("eta", progress.SecondsLeft());
        }
        print(json);
    }
}
