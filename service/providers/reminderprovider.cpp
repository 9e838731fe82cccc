/*
 * Keeps scheduled tasks in memory and copies a task's row when its time has come. A routed row
 * reaches handleRow, which parses its XML and adds, replaces or deletes a task. SPBase's main loop
 * calls check at intervals; it copies due rows, then gives monthly tasks their next time and drops
 * the others. m_lock guards the task list in all these steps. On stop the ids of live tasks are
 * queued as pending before the list is cleared.
 */
#include "service/providers/reminderprovider.h"

#include "core/xml/xmldom.h"

#include <limits>

namespace qav {

namespace {

// A decimal integer within [0, max] (signed fields allow a sign); nothing otherwise.
std::optional<qint64> decimal(const QString& text, qint64 min, qint64 max)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    // The range is checked in 64 bits before callers narrow the value, so 65536 is refused for a
    // 16-bit field instead of becoming 0. Empty text and numbers beyond 64 bits leave ok false.
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

// Collects one description while walk goes through the tree and hands the texts to apply. The
// first bad value sets error and stops the walk; fields without a value keep their defaults.
struct Walker {
    TaskDescription d;
    QString error;

    bool set16(quint16& f, const QString& v)
    {
        const auto x = decimal(v, 0, 0xFFFF);
        if (!x)
            return fail(v);
        f = quint16(*x);
        return true;
    }
    bool set32(quint32& f, const QString& v)
    {
        const auto x = decimal(v, 0, 0xFFFFFFFFLL);
        if (!x)
            return fail(v);
        f = quint32(*x);
        return true;
    }
    // Returns false so that setters can return its result directly. The quoted value is cut to 40
    // characters to keep the message short.
    bool fail(const QString& v)
    {
        error = QStringLiteral("'%1' is not a valid integer value").arg(v.left(40));
        return false;
    }

    // Stores one text by its path of upper-case names below the root, such as TASK_TRIGGER,
    // WSTARTHOUR. Unknown paths return true and are ignored; false is left for bad numbers.
    bool apply(const QStringList& path, const QString& value)
    {
        // Gives an empty name past the end of the path, so short paths simply match nothing.
        auto at = [&](int i) { return i < path.size() ? path[i] : QString(); };
        if (at(0) == u"ACTION") {
            if (at(1) == u"OPERATOR")
                d.op = value.trimmed();
            else if (at(1) == u"INTERCHANGE_ID")
                d.interchangeId = value.trimmed();
            return true;
        }
        if (at(0) != u"TASK_TRIGGER")
            return true;
        TaskTrigger& t = d.trigger;
        const QString f = at(1);
        if (f == u"WBEGINYEAR") return set16(t.beginYear, value);
        if (f == u"WBEGINMONTH") return set16(t.beginMonth, value);
        if (f == u"WBEGINDAY") return set16(t.beginDay, value);
        if (f == u"WENDYEAR") return set16(t.endYear, value);
        if (f == u"WENDMONTH") return set16(t.endMonth, value);
        if (f == u"WENDDAY") return set16(t.endDay, value);
        if (f == u"WSTARTHOUR") return set16(t.startHour, value);
        if (f == u"WSTARTMINUTE") return set16(t.startMinute, value);
        if (f == u"MINUTESDURATION") return set32(t.minutesDuration, value);
        if (f == u"MINUTESINTERVAL") return set32(t.minutesInterval, value);
        if (f == u"RGFLAGS") return set32(t.flags, value);
        if (f == u"TRIGGERTYPE") {
            // The one field that may be negative, limited to the signed 32-bit range.
            const auto x = decimal(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
            if (!x)
                return fail(value);
            t.triggerType = *x;
            return true;
        }
        if (f != u"TYPE")
            return true;
        const QString kind = at(2), field = at(3);
        // The day field is 32 bits wide and shared by several kinds. Values of 16-bit fields go
        // through shared16 first, so they get the narrower range check. If more than one kind is
        // present, the last one read stays in day.
        quint16 shared16 = 0;
        if (kind == u"DAYLY" && field == u"DAYSINTERVAL") {
            if (!set16(shared16, value)) return false;
            t.day = shared16;
        } else if (kind == u"WEEKLY" && field == u"WEEKSINTERVAL") {
            if (!set16(shared16, value)) return false;
            t.day = shared16;
        } else if (kind == u"WEEKLY" && field == u"RGFDAYSOFTHEWEEK") {
            return set16(t.daysOfTheWeek, value);
        } else if (kind == u"MONTHLYDATE" && field == u"RGFDAYS") {
            return set32(t.day, value);
        } else if (kind == u"MONTHLYDATE" && field == u"RGFMONTHS") {
            return set16(t.months, value);
        } else if (kind == u"MONTHLYDOW" && field == u"WWHICHWEEK") {
            if (!set16(shared16, value)) return false;
            t.day = shared16;
        } else if (kind == u"MONTHLYDOW" && field == u"RGFDAYSOFTHEWEEK") {
            return set16(t.daysOfTheWeek, value);
        } else if (kind == u"MONTHLYDOW" && field == u"RGFMONTHS") {
            return set16(t.months, value);
        }
        return true;
    }

    // Visits children in document order, with path naming the element being read. False means a
    // value was refused and ends the whole walk.
    bool walk(TXmlDNode* node, QStringList& path, int depth)
    {
        // Limits the recursion: anything nested deeper is skipped without an error.
        if (depth > 64)
            return true;
        for (TXmlDNode* c = node->GetFirstChild(); c; c = c->NextSibling()) {
            if (c->NodeType() == ntElement) {
                // Upper case here makes the name comparisons in apply independent of the XML's
                // case.
                path << c->NodeName().toUpper();
                const bool ok = walk(c, path, depth + 1);
                // Removed before ok is tested, so path fits the next sibling again.
                path.removeLast();
                if (!ok)
                    return false;
            } else if (c->NodeType() == ntText || c->NodeType() == ntCDATASection) {
                const QString v = c->GetNodeValue();
                // Blank text is passed over, so line breaks between elements do no harm and a
                // numeric element holding only blanks keeps its default instead of failing.
                if (!v.trimmed().isEmpty() && !apply(path, v))
                    return false;
            }
        }
        return true;
    }
};

} // namespace

std::optional<TaskDescription> parseTaskDescription(const QString& xml, QString* error)
{
    Walker w;
    try {
        RefPtr<TXmlDDocument> doc(new TXmlDDocument);
        doc->LoadXML(xml);
        TXmlDNode* root = doc->GetDocumentElement();
        if (!root)
            throw EXmlError(QStringLiteral("the description has no root element"));
        // The root's own name is not checked and does not enter the path; paths begin with its
        // child elements.
        for (TXmlDNode* c = root->GetFirstChild(); c; c = c->NextSibling()) {
            if (c->NodeType() != ntElement)
                continue;
            QStringList path{c->NodeName().toUpper()};
            if (!w.walk(c, path, 0)) {
                if (error)
                    *error = w.error;
                return std::nullopt;
            }
        }
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
    return w.d;
}

std::optional<QDate> nextMonthlyDate(quint32 day, quint16 months, const QDate& today)
{
    // Bits above December are masked out, so a value with only such bits counts as no month
    // chosen.
    if (day < 1 || day > 31 || !(months & 0x0FFF) || !today.isValid())
        return std::nullopt;
    // This month when the day is still ahead, then the following months in order; a month
    // without the day is passed over. Two years cover every combination.
    int y = today.year(), m = today.month();
    for (int step = 0; step <= 24; ++step) {
        // Month m is tested at bit m - 1. With day 31, months 0x18 (April and May) and today 10
        // April, April matches but has no day 31, so the result is 31 May.
        if (months & (1 << (m - 1))) {
            const QDate d(y, m, int(day));
            // In the current month the day must lie after today. A task that fires on its day
            // therefore gets a later date, not the same one again.
            if (d.isValid() && (step > 0 || int(day) > today.day()))
                return d;
        }
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return std::nullopt;
}

ReminderProvider::ReminderProvider(const QString& settingsFile) : m_settingsFile(settingsFile) {}

// Stops while m_lock and m_tasks still exist, since the onStop callback uses both.
ReminderProvider::~ReminderProvider() { setActive(false); }

void ReminderProvider::log(const char* source, SPBase::LogKind kind, const QString& message)
{
    // Does nothing without an SPBase, which lets handleRow and check run on a provider that was
    // not started.
    if (m_base)
        m_base->log(QString::fromLatin1(source), kind, message);
}

void ReminderProvider::setActive(bool on)
{
    if (on) {
        if (m_base)
            return;
        m_base = std::make_unique<SPBase>(SpKind::Schedule, m_settingsFile);
        m_base->onGetEvent = [this](const InterchangeRow& row, bool& accept) { handleRow(row, accept); };
        // Queues the tasks still live at stop, so that their rows are not lost with the list in
        // memory.
        m_base->onStop = [this] {
            log("TdmReminder.SPBaseStop", SPBase::Event, QString());
            std::lock_guard<std::recursive_mutex> g(m_lock);
            for (const Task& t : m_tasks)
                m_base->queuePending(t.trigger.id);
        };
        m_base->onMainLoop = [this] {
            const qint64 t = QDateTime::currentMSecsSinceEpoch();
            // The main loop comes by more often than tasks need checking; this lets one check
            // through per interval. The -1 set before start makes the first one run at once.
            if (m_lastCheck >= 0 && t - m_lastCheck < checkIntervalMs)
                return;
            m_lastCheck = t;
            check();
        };
        m_lastCheck = -1;
        m_base->start();
        return;
    }
    if (!m_base)
        return;
    // Stop comes first because onStop needs both the tasks and m_base. m_lock is not held here:
    // stop waits for the provider thread, which may itself be waiting for the lock.
    m_base->stop();
    m_base.reset();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_tasks.clear();
}

// Returns a copy taken under the lock, so callers can read it while the provider goes on.
QList<ReminderProvider::Task> ReminderProvider::tasks() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_tasks;
}

// Takes no lock itself; handleRow already holds it.
bool ReminderProvider::hasTask(const QString& id) const
{
    for (const Task& t : m_tasks)
        if (t.trigger.id == id)
            return true;
    return false;
}

void ReminderProvider::handleRow(const InterchangeRow& row, bool& accept)
{
    const char* src = "TdmReminder.SPBaseGetEvent";
    std::lock_guard<std::recursive_mutex> g(m_lock);
    log(src, SPBase::Event, QStringLiteral("INTERCHANGE_ID=%1").arg(row.interchangeId));
    // The default for rows that leave no live task: unreadable descriptions, DELETE and unknown
    // operators are finished at once.
    accept = true;
    QString error;
    auto parsed = parseTaskDescription(row.service, &error);
    if (!parsed) {
        log("TdmReminder.ParseToTrigger", SPBase::Error, error);
        log(src, SPBase::Trace, QStringLiteral("ParseToTrigger is ABORTIVE."));
        return;
    }
    log(src, SPBase::Trace, QStringLiteral("ParseToTrigger is Successful."));
    log(src, SPBase::Trace, QStringLiteral("Operator=%1").arg(parsed->op));
    TaskTrigger t = parsed->trigger;
    // A task is known by the id of the row that carried it. The id inside the XML only names the
    // task that DELETE or EDIT is aimed at.
    t.id = row.interchangeId;
    const QString op = parsed->op.toUpper();
    // A live task keeps its row pending (not accepted) until it ends.
    if (op == u"ADD") {
        if (hasTask(t.id))
            accept = false;
        else
            accept = !createTask(t);
    } else if (op == u"DELETE") {
        deleteTask(parsed->interchangeId);
    } else if (op == u"EDIT") {
        // The row's own task is already live when an EDIT is announced again. Going on would try
        // to create it a second time.
        if (hasTask(t.id)) {
            accept = false;
        } else {
            // For row 20 editing task 10, task 10 is removed and task 20 takes its place. If the
            // named task does not exist, EDIT works like ADD.
            deleteTask(parsed->interchangeId);
            // Inverted on purpose: a created task leaves its row pending, while a refused one has
            // nothing to wait for and is accepted.
            accept = !createTask(t);
        }
    }
}

// Works out the first run time and appends the task; the caller holds m_lock. Type 0 uses the
// begin date, type 3 the next monthly date. Other types leave run invalid, which check treats as
// due at once. False means nothing was added.
bool ReminderProvider::createTask(const TaskTrigger& t)
{
    const char* src = "TdmReminder.CreateTask";
    const QTime start(int(t.startHour), int(t.startMinute));
    QDateTime run;
    if (t.triggerType == 0 || t.triggerType == 3) {
        if (!start.isValid()) {
            log(src, SPBase::Error, QStringLiteral("Invalid time %1:%2").arg(t.startHour).arg(t.startMinute));
            return false;
        }
    }
    if (t.triggerType == 0) {
        const QDate d(int(t.beginYear), int(t.beginMonth), int(t.beginDay));
        if (!d.isValid()) {
            log(src, SPBase::Error, QStringLiteral("Invalid date %1-%2-%3").arg(t.beginYear).arg(t.beginMonth).arg(t.beginDay));
            return false;
        }
        // A moment already past is taken as well; the next check then finds the task due.
        run = QDateTime(d, start);
    } else if (t.triggerType == 3) {
        if (t.day == 0 || !(t.months & 0x0FFF))
            return false;
        const auto d = nextMonthlyDate(t.day, t.months, now().date());
        if (!d) {
            log(src, SPBase::Error, QStringLiteral("No chosen month has day %1").arg(t.day));
            return false;
        }
        run = QDateTime(*d, start);
    }
    m_tasks.append(Task{run, t});
    return true;
}

// Drops the task and its pending entry together. An unknown id changes nothing. The caller holds
// m_lock.
void ReminderProvider::deleteTask(const QString& id)
{
    for (int i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks[i].trigger.id == id) {
            m_tasks.removeAt(i);
            if (m_base)
                m_base->removeFromEventList(id + QStringLiteral("=N"));
            return;
        }
    }
}

void ReminderProvider::check()
{
    const char* src = "TdmReminder.TimerTimer";
    std::lock_guard<std::recursive_mutex> g(m_lock);
    try {
        const QDateTime current = now();
        // No step in the loop head: removing a task moves the next one to index i, so i grows only
        // when the task stays.
        for (int i = 0; i < m_tasks.size();) {
            Task& task = m_tasks[i];
            // A run time equal to the current moment is not due yet; the task fires at the first
            // check after it.
            if (task.runTime.isValid() && task.runTime >= current) {
                ++i;
                continue;
            }
            // Copied because task refers into the list and is no longer valid after removeAt,
            // while the id is still needed there.
            const QString id = task.trigger.id;
            log(src, SPBase::Event, QStringLiteral("%1 is on time").arg(id));
            const QString copy = m_base ? m_base->exchangeDirection(id, true) : QStringLiteral("-1");
            if (copy == u"-1") {
                log(src, SPBase::Error, QStringLiteral("Wrong id = %1").arg(id));
                // The task keeps its old run time when the copy fails, so the next check tries it
                // again.
                ++i;
                continue;
            }
            bool ends = task.trigger.triggerType != 3;
            if (!ends) {
                // Counts from the current date, not from the missed run, so a late task fires
                // once. With day 5 in every month, due on 5 March and first checked on 7 May, the
                // next run is 5 June.
                const auto d = nextMonthlyDate(task.trigger.day, task.trigger.months, current.date());
                if (!d) {
                    log(src, SPBase::Error, QStringLiteral("No next date for task %1").arg(id));
                    ends = true;
                } else {
                    const QDateTime next(*d, QTime(int(task.trigger.startHour), int(task.trigger.startMinute)));
                    const TaskTrigger& t = task.trigger;
                    // An end date applies only when year, month and day are all set; otherwise the
                    // task repeats without end.
                    if (t.endYear && t.endMonth && t.endDay) {
                        const QDate end(int(t.endYear), int(t.endMonth), int(t.endDay));
                        // The end counts as 00:00 of its day. With an end of 15 June, a next run
                        // on 15 June at 09:00 is already past it and the task ends now.
                        if (end.isValid() && QDateTime(end, QTime(0, 0)) < next)
                            ends = true;
                    }
                    if (!ends)
                        task.runTime = next;
                }
            }
            if (ends) {
                m_tasks.removeAt(i);
                if (m_base)
                    m_base->removeFromEventList(id + QStringLiteral("=N"));
            } else {
                ++i;
            }
        }
    } catch (const std::exception& e) {
        // An exception ends this pass only; tasks not reached stay in the list for the next check.
        log(src, SPBase::Error, QString::fromUtf8(e.what()));
    }
}

} // namespace qav
