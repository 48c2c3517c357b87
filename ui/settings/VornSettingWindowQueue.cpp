// The settings window's Queue page: how many downloads run at once, the speed limit all of them share,
// and the schedule that starts and stops the queue. A value that cannot be used is refused next to its
// box and nothing is stored.
#include "ui/settings/VornSettingWindow.h"

#include "session/VornQueueSettings.h"
#include "ui/main/VornMainWindow.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// A whole number, or nothing for a text that is not one.
std::optional<int64_t> numberOf(const QString& text) {
    // Trims first, so " 4 " reads as 4; any text that toLongLong cannot read, the empty text
    // included, gives nullopt.
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<int64_t>(value);
}

} // namespace

QWidget* VornSettingWindow::BuildQueueTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* intro =
        new QLabel(QStringLiteral("New downloads wait in the queue while the most downloads at once "
                                  "run (one sent from the browser starts at once); each one that "
                                  "ends starts the next."),
                   page);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout();
    const QString labels[] = {QStringLiteral("Downloads at once (1-32):"),
                              QStringLiteral("Speed limit of all downloads (KB/s, 0 for none):"),
                              QStringLiteral("Start the queue at (HH:MM):"),
                              QStringLiteral("Stop the queue at (HH:MM):"), QStringLiteral("On the days:")};
    const QString hints[] = {QString(), QString(), QStringLiteral("empty: at any time"),
                             QStringLiteral("empty: at any time"), QStringLiteral("Mon,Tue,... or all")};
    // Each field gets two form rows: its box, then a red message label under it, kept in
    // m_queueBoxes and m_queueMessages at the same field index.
    for (int field = 0; field < QUEUE_FIELD_COUNT; ++field) {
        auto* box = new QLineEdit(page);
        box->setFixedWidth(140);
        box->setPlaceholderText(hints[field]);
        // Why a value is refused shows under its box, hidden while there is nothing to say.
        auto* message = new QLabel(page);
        message->setStyleSheet(QStringLiteral("QLabel { color: #dc0101; }"));
        message->setWordWrap(true);
        message->hide();
        form->addRow(labels[field], box);
        form->addRow(QString(), message);
        m_queueBoxes[static_cast<size_t>(field)] = box;
        m_queueMessages[static_cast<size_t>(field)] = message;
    }
    layout->addLayout(form);
    m_resumeAtStart =
        new QCheckBox(QStringLiteral("At start, resume first the downloads that were running at exit"), page);
    layout->addWidget(m_resumeAtStart);
    layout->addStretch(1);
    return page;
}

void VornSettingWindow::LoadQueue() {
    const VornQueueSettings settings = VornQueueSettings::Read();
    m_queueBoxes[MAX_RUNNING]->setText(QString::number(settings.maxRunning));
    m_queueBoxes[GLOBAL_LIMIT]->setText(QString::number(settings.globalSpeedLimit));
    // The start and stop boxes are filled only when the schedule is active, and are otherwise not
    // set here.
    if (settings.schedule.Active()) {
        m_queueBoxes[START_AT]->setText(
            QString::fromStdString(VornQueueSchedule::TimeText(settings.schedule.startMinute)));
        m_queueBoxes[STOP_AT]->setText(
            QString::fromStdString(VornQueueSchedule::TimeText(settings.schedule.stopMinute)));
    }
    m_queueBoxes[DAYS]->setText(QString::fromStdString(VornQueueSchedule::DaysText(settings.schedule.days)));
    m_resumeAtStart->setChecked(settings.resumeAtStart);
}

bool VornSettingWindow::CheckQueue() {
    std::array<std::string, QUEUE_FIELD_COUNT> refusals;
    const std::optional<int64_t> maxRunning = numberOf(m_queueBoxes[MAX_RUNNING]->text());
    refusals[MAX_RUNNING] =
        maxRunning ? VornQueueSettings::CheckMaxRunning(*maxRunning) : VornQueueSettings::CheckMaxRunning(0);
    const QString limitText = m_queueBoxes[GLOBAL_LIMIT]->text().trimmed();
    const std::optional<int64_t> limit =
        limitText.isEmpty() ? std::optional<int64_t>(0) : numberOf(limitText);
    refusals[GLOBAL_LIMIT] = VornQueueSettings::CheckGlobalLimit(limit ? *limit : -1);
    const std::string startAt = m_queueBoxes[START_AT]->text().trimmed().toStdString();
    const std::string stopAt = m_queueBoxes[STOP_AT]->text().trimmed().toStdString();
    refusals[START_AT] = VornQueueSettings::CheckTime("The start", startAt);
    refusals[STOP_AT] = VornQueueSettings::CheckTime("The stop", stopAt);
    // Only when both times are well formed. The refusal goes to the empty box: a start of "08:00"
    // with an empty stop marks the stop box.
    if (refusals[START_AT].empty() && refusals[STOP_AT].empty() && startAt.empty() != stopAt.empty()) {
        refusals[startAt.empty() ? START_AT : STOP_AT] = "A schedule needs both times (or neither)";
    }
    refusals[DAYS] = VornQueueSettings::CheckDays(m_queueBoxes[DAYS]->text().trimmed().toStdString());
    bool good = true;
    for (int field = 0; field < QUEUE_FIELD_COUNT; ++field) {
        const std::string& refusal = refusals[static_cast<size_t>(field)];
        QLineEdit* box = m_queueBoxes[static_cast<size_t>(field)];
        QLabel* message = m_queueMessages[static_cast<size_t>(field)];
        QString text = QString::fromStdString(refusal);
        if (!text.isEmpty()) {
            // The first letter of each refusal is upper-cased, so it reads as a sentence under its
            // box.
            text[0] = text[0].toUpper();
        }
        message->setText(text);
        message->setVisible(!text.isEmpty());
        box->setStyleSheet(refusal.empty() ? QString()
                                           : QStringLiteral("QLineEdit { background: #ffe4e4; border: 1px "
                                                            "solid #dc0101; }"));
        // Focus and selection go to the first refused field in field order; the rest only show
        // their messages.
        if (!refusal.empty() && good) {
            box->setFocus(Qt::OtherFocusReason);
            box->selectAll();
            good = false;
        }
    }
    return good;
}

void VornSettingWindow::SaveQueue() {
    VornQueueSettings settings;
    // The dereferences here assume CheckQueue has just accepted these same texts, so every number
    // and time parses.
    settings.maxRunning = static_cast<int32_t>(*numberOf(m_queueBoxes[MAX_RUNNING]->text()));
    const QString limitText = m_queueBoxes[GLOBAL_LIMIT]->text().trimmed();
    settings.globalSpeedLimit = limitText.isEmpty() ? 0 : static_cast<int32_t>(*numberOf(limitText));
    const std::string startAt = m_queueBoxes[START_AT]->text().trimmed().toStdString();
    const std::string stopAt = m_queueBoxes[STOP_AT]->text().trimmed().toStdString();
    // The schedule's minutes are set only when both times are given; otherwise a fresh
    // VornQueueSettings keeps its own values.
    if (!startAt.empty() && !stopAt.empty()) {
        settings.schedule.startMinute = *VornQueueSchedule::ParseTime(startAt);
        settings.schedule.stopMinute = *VornQueueSchedule::ParseTime(stopAt);
    }
    const std::string days = m_queueBoxes[DAYS]->text().trimmed().toStdString();
    // Empty days mean every day.
    settings.schedule.days =
        days.empty() ? VornQueueSchedule::EVERY_DAY : *VornQueueSchedule::ParseDays(days);
    settings.resumeAtStart = m_resumeAtStart->isChecked();
    VornQueueSettings::Write(settings);
    // Run after the write, so the main window applies the values that were just stored.
    m_main->ApplyQueueSettings();
}
