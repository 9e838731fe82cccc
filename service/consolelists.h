#pragma once
// Two lists of the service console: the bad messages of the routing queue, and the connected
// users with a command to disconnect one. Each is made anew per command, does not block the
// console, and only hides when closed.
#include "service/language.h"

#include <QDialog>

#include <functional>

class QTableWidget;
class QTimer;

namespace qav {

class HubrixService;
struct HubrixRec;

class TMsgList : public QDialog {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 12;

    explicit TMsgList(const LanguageTable& lang, QWidget* parent = nullptr);
    // The rows of the BAD routing-queue entries, one per id; ids that cannot be read give no
    // row, so empty rows stay at the end. With no id one empty row. An error is logged and
    // leaves the rows filled so far.
    void fill(HubrixService& service);
    // Where the rows come from: the BAD ids, each row by its id (false: it cannot be read),
    // and the log for an error.
    struct Source {
        std::function<QList<int>()> ids;
        std::function<bool(int id, HubrixRec& row)> read;
        std::function<void(int level, const QString& text)> log;
    };
    void fill(const Source& source);
    QTableWidget* grid() const { return m_grid; }

private:
    QTableWidget* m_grid = nullptr;
};

class TUserList : public QDialog {
    Q_OBJECT
public:
    static constexpr int RefillDelayMs = 1000;

    explicit TUserList(HubrixService& service, QWidget* parent = nullptr);
    void refill();
    // The disconnect command on a row of the grid as the user sees it (0 is the title row):
    // asks first, then ends the first session of that name; a user gone meanwhile is told.
    // The list is refilled a second later (the session needs the time to end).
    void disconnectRow(int gridRow);
    QTableWidget* grid() const { return m_grid; }
    bool refillPending() const;

private:
    HubrixService& m_service;
    LanguageTable m_lang;
    QTableWidget* m_grid = nullptr;
    QTimer* m_refill = nullptr;
};

} // namespace qav
