/*
 * Turns F1 on a form into opening a local help page. An event filter on the form passes its key
 * presses to FormKeyDown, which gets a context number from helpContextFor, turns it into a URL
 * with pageFor and hands that to one opener shared by all instances. A key that comes back as 0
 * counts as consumed, and the filter then stops the event.
 */
#include "shell/hhcomp.h"

#include "core/paths.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QWidget>

namespace qav {

namespace {

THHComp::Opener& opener()
{
    static THHComp::Opener o = [](const QUrl& page, int) { QDesktopServices::openUrl(page); };
    return o;
}

int contextOf(const QObject* o)
{
    if (!o)
        return 0;
    const QVariant v = o->property("HelpContext");
    return v.isValid() ? v.toInt() : 0;
}

} // namespace

THHComp::THHComp(QWidget* form) : QObject(form), m_form(form)
{
    setObjectName(QStringLiteral("HtmlHelp"));
    if (form)
        form->installEventFilter(this);
}

THHComp::~THHComp() = default;

THHComp::Opener THHComp::setOpener(Opener o)
{
    Opener old = opener();
    opener() = std::move(o);
    return old;
}

int THHComp::helpContextFor(QWidget* form)
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !form || (focused != form && !form->isAncestorOf(focused)))
        return contextOf(form);
    // The innermost context wins: with 0 on the focused edit and 12 on its group box, the loop
    // below returns 12.
    if (const int c = contextOf(focused))
        return c;
    // The control's owner: its form-level container, the nearest parent with a context.
    for (QWidget* p = focused->parentWidget(); p && p != form; p = p->parentWidget())
        if (const int c = contextOf(p))
            return c;
    return contextOf(form);
}

QUrl THHComp::pageFor(int context)
{
    const QString page = programFile(QStringLiteral("help/qav/") + QString::number(context) + QStringLiteral(".html"));
    if (context != 0 && QFileInfo::exists(page))
        return QUrl::fromLocalFile(page);
    return QUrl::fromLocalFile(programFile(QStringLiteral("help/qav/index.html")));
}

void THHComp::FormKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift)
{
    if (key == Qt::Key_F1 || key == 112) {
        if ((shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
            const int context = helpContextFor(m_form);
            // Without a help file nothing opens, yet the key is still consumed.
            if (!m_helpFile.isEmpty() && opener())
                opener()(pageFor(context), context);
            key = 0;
        }
    }
    // Runs for F1 as well and then sees key 0. A handler that sets any other key to 0 makes
    // eventFilter stop that event too.
    if (m_chained)
        m_chained(sender, key, shift);
}

bool THHComp::eventFilter(QObject* o, QEvent* e)
{
    if (o == m_form && e->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(e);
        int key = ke->key() == Qt::Key_F1 ? 112 : ke->key();
        FormKeyDown(o, key, ke->modifiers());
        if (key == 0)
            return true;
    }
    return QObject::eventFilter(o, e);
}

} // namespace qav
