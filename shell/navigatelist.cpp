#include "shell/navigatelist.h"

#include <QMenu>

namespace qav {

const QStringList* TNavigateList::Back()
{
    if (m_current <= 0)
        return nullptr;
    --m_current;
    return &m_entries[m_current].path;
}

const QStringList* TNavigateList::Forward()
{
    if (m_current >= int(m_entries.size()) - 1)
        return nullptr;
    ++m_current;
    return &m_entries[m_current].path;
}

const QStringList* TNavigateList::GoTo(int index)
{
    if (index < 0 || index >= int(m_entries.size()))
        return nullptr;
    m_current = index;
    return &m_entries[index].path;
}

void TNavigateList::FillBackMenu(QMenu* menu) const
{
    menu->clear();
    for (int i = m_current - 1; i >= 0; --i)
        if (m_entries[i].button)
            menu->addAction(m_entries[i].button);
}

void TNavigateList::FillForwardMenu(QMenu* menu) const
{
    menu->clear();
    for (int i = m_current + 1; i < int(m_entries.size()); ++i)
        if (m_entries[i].button)
            menu->addAction(m_entries[i].button);
}

} // namespace qav
