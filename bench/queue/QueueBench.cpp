// brellin-queue-bench: what many waiting downloads cost the desktop program. Run by bench/queue_start.py
// with HOME and the XDG folders in a temporary folder.
//   fill COUNT URL-PREFIX   stores COUNT downloads, all waiting in the queue, in the user's database
//   start                   starts the desktop program as brellin does and prints "painted T ROWS" at the
//                           download list's first paint with rows (T: CLOCK_MONOTONIC seconds, so the
//                           caller measures from before it started the process)
//   next STEPS              loads the stored queue and prints "load MS" and "next US": the time of one run's
//                           end that starts the next waiting download (its database write included), the
//                           mean over STEPS ends
#include "base/VornBaseLib.h"
#include "base/VornKnownFolders.h"
#include "session/VornDownloadQueue.h"
#include "storage/VornDatabase.h"
#include "storage/VornDownloadRecord.h"
#include "ui/main/VornApplication.h"
#include "ui/main/VornDownloadTable.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>

namespace {

double Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int Fill(int count, const std::string& prefix) {
    VornDatabase database;
    if (!database.Open(VornKnownFolders::DataFolder())) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    VornDatabase::Transaction transaction(database);
    for (int i = 1; i <= count; ++i) {
        const std::string url = prefix + "/queued-" + std::to_string(i) + ".bin";
        VornDownloadRecord record(database.ClaimNextId(), url, "", 8, 0, "normal");
        if (!database.AddDownload(record) || !database.Enqueue(record.id, i)) {
            std::fprintf(stderr, "cannot store download %d\n", i);
            return 1;
        }
    }
    return transaction.Commit() ? 0 : 1;
}

// Prints the time of the list's first paint that shows rows, once that paint is done, and leaves.
class FirstPaint final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        auto* viewport = qobject_cast<QWidget*>(watched);
        auto* table =
            viewport == nullptr ? nullptr : dynamic_cast<VornDownloadTable*>(viewport->parentWidget());
        if (table == nullptr || table->viewport() != viewport || table->model() == nullptr ||
            table->model()->rowCount() == 0) {
            return false;
        }
        // Painted here, inside the paint's own delivery, so the time is taken after it.
        QCoreApplication::instance()->removeEventFilter(this);
        QCoreApplication::sendEvent(viewport, event);
        std::printf("painted %.6f %d\n", Monotonic(), table->model()->rowCount());
        std::fflush(stdout);
        // The queue's first downloads are still connecting: nothing of them is wanted.
        std::_Exit(0);
    }
};

int Start(int argc, char** argv) {
    QApplication application(argc, argv);
    FirstPaint watch;
    application.installEventFilter(&watch);
    VornMainWindow::Options options;
    options.browserPort = 0;
    VornApplication brellin(QStringList(), options);
    if (int status = brellin.Start(); status >= 0) {
        return status;
    }
    return QApplication::exec();
}

int Next(int steps) {
    VornBaseLib library;
    library.Initialise();
    VornDatabase database;
    if (!database.Open(VornKnownFolders::DataFolder())) {
        return 1;
    }
    std::deque<int32_t> running;
    VornDownloadQueue queue(VornDownloadQueue::Actions{[&](int32_t ticket) {
                                                           running.push_back(ticket);
                                                           return true;
                                                       },
                                                       [](int32_t) {}},
                            &database);
    queue.SetMaxRunning(3);
    const auto loadStart = std::chrono::steady_clock::now();
    queue.Load();
    const auto loaded = std::chrono::steady_clock::now();
    queue.Tick();
    int done = 0;
    const auto stepsStart = std::chrono::steady_clock::now();
    while (done < steps && !running.empty()) {
        const int32_t ticket = running.front();
        running.pop_front();
        queue.Ended(ticket, false);
        ++done;
    }
    const auto stepsEnd = std::chrono::steady_clock::now();
    using std::chrono::duration;
    std::printf("load %.3f\n", duration<double, std::milli>(loaded - loadStart).count());
    std::printf("next %.3f\n",
                done == 0 ? 0.0 : duration<double, std::micro>(stepsEnd - stepsStart).count() / done);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fill" && argc == 4) {
        VornBaseLib library;
        library.Initialise();
        return Fill(std::atoi(argv[2]), argv[3]);
    }
    if (mode == "start" && argc == 2) {
        return Start(argc, argv);
    }
    if (mode == "next" && argc == 3) {
        return Next(std::atoi(argv[2]));
    }
    std::fprintf(stderr, "usage: %s fill COUNT URL-PREFIX | start | next STEPS\n", argv[0]);
    return 2;
}
