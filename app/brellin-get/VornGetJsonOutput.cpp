#include "app/brellin-get/VornGetJsonOutput.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetJson.h"

#include <iostream>

namespace {

constexpr int64_t kProgressEveryMs = 1000;

VornGetJson Event(const char* name, const VornGetView& view) {
    VornGetJson json;
    json.Add("event", name).Add("id", static_cast<int64_t>(view.id)).Add("url", view.url);
    return json;
}

void AddName(VornGetJson& json, const VornGetView& view) {
    if (view.name.empty()) {
        json.AddNull("file");
    } else {
        json.Add("file", view.name);
    }
}

void Print(const VornGetJson& json) {
    std::cout << json.Text() << std::endl;
}

} // namespace

void VornGetJsonOutput::Started(const VornGetView& view) {
    m_shown[view.id] = Now();
    VornGetJson json = Event("start", view);
    AddName(json, view);
    Print(json.Add("folder", view.folder));
}

void VornGetJsonOutput::Retrying(const VornGetView& view, const VornGetRetry& retry) {
    VornGetJson json = Event("retry", view);
    json.Add("connection", retry.connection).Add("attempt", retry.attempt).Add("limit", retry.limit);
    Print(json.Add("message", retry.text));
}

void VornGetJsonOutput::Completed(const VornGetView& view, const VornGetOutcome& outcome) {
    m_shown.erase(view.id);
    VornGetJson json = Event("done", view);
    AddName(json, view);
    Print(json.Add("path", outcome.path).Add("size", outcome.size));
}

void VornGetJsonOutput::Failed(const VornGetView& view, const VornGetOutcome& outcome) {
    m_shown.erase(view.id);
    VornGetJson json = Event("error", view);
    AddName(json, view);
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
    Print(json);
}

void VornGetJsonOutput::Progress(const std::vector<const VornGetView*>& running) {
    const int64_t now = Now();
    for (const VornGetView* view : running) {
        auto shown = m_shown.try_emplace(view->id, now).first;
        if (now - shown->second < kProgressEveryMs) {
            continue;
        }
        shown->second = now;
        const VornGetProgress& progress = view->progress;
        VornGetJson json = Event("progress", *view);
        AddName(json, *view);
        json.Add("downloaded", progress.Downloaded());
        if (progress.FileSize() < 0) {
            json.AddNull("size");
        } else {
            json.Add("size", progress.FileSize());
        }
        json.AddFraction("percent", progress.Percentage()).Add("speed", progress.Speed());
        if (progress.SecondsLeft() < 0) {
            json.AddNull("eta");
        } else {
            json.Add("eta", progress.SecondsLeft());
        }
        Print(json);
    }
}
