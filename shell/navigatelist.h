#pragma once
// The back-and-forward history behind "Назад" and "Вперёд". The client records no entries,
// so both stay disabled; the reading operations still answer for an empty history.
#include <QList>
#include <QStringList>

class QMenu;
class QAction;

namespace qav {

class TNavigateList {
public:
    struct Entry {
        QStringList path;
        QAction* button = nullptr;
    };
    // Records nothing: the path is the caller's.
    void Add(const QStringList& path, const QString& caption, int imageIndex) {}
    const QStringList* Back();
    const QStringList* Forward();
    bool CanBack() const { return m_current > 0; }
    bool CanForward() const { return m_current < int(m_entries.size()) - 1; }
    void FillBackMenu(QMenu* menu) const;
    void FillForwardMenu(QMenu* menu) const;
    const QStringList* GoTo(int index);
    int count() const { return int(m_entries.size()); }

private:
    QList<Entry> m_entries;
    int m_current = 0;
};

} // namespace qav
