#pragma once
// Scheduled reminders: a client writes an interchange row whose SERVICE text describes a task
// in XML (ADD, EDIT, DELETE) and announces it; the service routes it here. A due task's row is
// copied as a new IN row and announced, so the reminder reaches the user as a routed event.
//
// A live task's row stays pending (its N entry in QAVOR_PERIPHERALS) until the task ends, so
// tasks come back after a crash as after a clean stop; a repeated ADD or EDIT of a live task
// changes nothing.
#include "service/providers/provider.h"
#include "service/providers/spbase.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qav {

struct TaskTrigger {
    QString id; // INTERCHANGE_ID of the row that created the task
    quint16 beginYear = 0, beginMonth = 0, beginDay = 0;
    quint16 endYear = 0, endMonth = 0, endDay = 0;
    quint16 startHour = 0, startMinute = 0;
    quint32 minutesDuration = 0, minutesInterval = 0, flags = 0;
    qint64 triggerType = 0;
    quint32 day = 0;          // shared by DaysInterval, WeeksInterval, Day, WhichWeek
    quint16 daysOfTheWeek = 0;
    quint16 months = 0;       // bit 0 January .. bit 11 December
};

struct TaskDescription {
    TaskTrigger trigger;
    QString op;            // ACTION/OPERATOR
    QString interchangeId; // ACTION/INTERCHANGE_ID
};

// Parses a task description; nothing (with the reason) when it is no XML or a value is not a
// decimal integer of its field's width.
std::optional<TaskDescription> parseTaskDescription(const QString& xml, QString* error = nullptr);

// The next date of a monthly task after today: this month when Day is still ahead, else the
// next chosen month; months lacking Day are skipped. Nothing when no chosen month has it.
std::optional<QDate> nextMonthlyDate(quint32 day, quint16 months, const QDate& today);

class ReminderProvider : public ServiceProvider {
public:
    explicit ReminderProvider(const QString& settingsFile);
    ~ReminderProvider() override;

    void setActive(bool on) override;
    bool active() const override { return m_base != nullptr; }

    // Seams for tests: the clock and the check interval (30 s).
    std::function<QDateTime()> clock;
    int checkIntervalMs = 30000;
    SPBase* base() { return m_base.get(); }

    struct Task {
        QDateTime runTime; // invalid: due at once
        TaskTrigger trigger;
    };
    QList<Task> tasks() const;

    // The steps, public for tests and the fuzz target.
    void handleRow(const InterchangeRow& row, bool& accept);
    void check();

private:
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }
    bool createTask(const TaskTrigger& t);
    void deleteTask(const QString& id);
    bool hasTask(const QString& id) const;
    void log(const char* source, SPBase::LogKind kind, const QString& message);

    QString m_settingsFile;
    std::unique_ptr<SPBase> m_base;
    mutable std::recursive_mutex m_lock;
    QList<Task> m_tasks;
    qint64 m_lastCheck = -1;
};

} // namespace qav
