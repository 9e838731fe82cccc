/*
 * Places the children of a container widget by alignment and anchors, which are kept as dynamic
 * properties on the children themselves. The setters store a value, Remember records the geometry
 * that anchors measure from, and Watch gives the container an event filter. Later events reach
 * eventFilter, which runs Realign again. The gRealigning list is shared by all containers and
 * unlocked, so calls belong on the GUI thread.
 */
#include "script/alignlayout.h"

#include <QEvent>
#include <QList>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace qav {

namespace {
const char* const kAlign = "qav_align";
const char* const kAnchors = "qav_anchors";
const char* const kBase = "qav_anchor_base";       // the child's bounds when the anchors last measured
const char* const kParentBase = "qav_anchor_psize"; // the container's size then
// Containers being laid out now: their own resizes during the layout change nothing.
QList<const QWidget*> gRealigning;
} // namespace

int AlignLayout::Align(const QWidget* w)
{
    return w->property(kAlign).toInt();
}

int AlignLayout::Anchors(const QWidget* w)
{
    const QVariant v = w->property(kAnchors);
    return v.isValid() ? v.toInt() : (akLeft | akTop);
}

void AlignLayout::Remember(QWidget* w)
{
    // Child bounds and container size are recorded together, because Realign applies the change of
    // the second to the first.
    w->setProperty(kBase, w->geometry());
    if (QWidget* p = w->parentWidget())
        w->setProperty(kParentBase, p->size());
}

void AlignLayout::SetAlign(QWidget* w, int align)
{
    // Realign uses the stored number as an index into its groups, so a value outside the enum must
    // not get through.
    if (align < alNone || align > alCustom)
        align = alNone;
    w->setProperty(kAlign, align);
    Remember(w);
    if (QWidget* p = w->parentWidget()) {
        Watch(p);
        Realign(p);
    }
}

void AlignLayout::SetAnchors(QWidget* w, int anchors)
{
    // Only the four flag bits are kept. No Realign is needed, as the reference was just taken and
    // the size difference is zero.
    w->setProperty(kAnchors, anchors & 15);
    Remember(w);
    if (QWidget* p = w->parentWidget())
        Watch(p);
}

void AlignLayout::SetBounds(QWidget* w, const QRect& r)
{
    w->setGeometry(r);
    Remember(w);
    if (QWidget* p = w->parentWidget()) {
        Watch(p);
        if (Align(w) != alNone)
            Realign(p);
    }
}

void AlignLayout::Watch(QWidget* container)
{
    // Only direct children count, so a nested container's filter is not mistaken for this one's.
    // The container is the filter's parent and deletes it.
    if (!container->findChild<AlignLayout*>(QString(), Qt::FindDirectChildrenOnly))
        container->installEventFilter(new AlignLayout(container));
}

void AlignLayout::Realign(QWidget* container)
{
    // Moving children can send events back to this container; the nested call must stop here or
    // the layout would re-enter itself.
    if (gRealigning.contains(container))
        return;
    gRealigning.append(container);
    QRect rest = container->contentsRect();
    std::vector<QWidget*> groups[alCustom + 1];
    for (QObject* o : container->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // Child dialogs are windows with their own position, and hidden children give up their
        // space.
        if (!w || w->isWindow() || w->isHidden())
            continue;
        groups[Align(w)].push_back(w);
    }
    auto by = [](auto key) { return [key](QWidget* a, QWidget* b) { return key(a) < key(b); }; };
    std::stable_sort(groups[alTop].begin(), groups[alTop].end(), by([](QWidget* w) { return w->y(); }));
    // The keys are negated so that the outermost child goes first: lower edges 100 and 80 become
    // -100 and -80, and the child at 100 takes the bottom edge.
    std::stable_sort(groups[alBottom].begin(), groups[alBottom].end(), by([](QWidget* w) { return -(w->y() + w->height()); }));
    std::stable_sort(groups[alLeft].begin(), groups[alLeft].end(), by([](QWidget* w) { return w->x(); }));
    std::stable_sort(groups[alRight].begin(), groups[alRight].end(), by([](QWidget* w) { return -(w->x() + w->width()); }));
    for (QWidget* w : groups[alTop]) {
        const int h = w->height();
        w->setGeometry(rest.left(), rest.top(), std::max(0, rest.width()), h);
        rest.setTop(rest.top() + h);
    }
    for (QWidget* w : groups[alBottom]) {
        const int h = w->height();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. With rows 0 to 99
        // and a height of 20, the child starts at 80 and the rest ends at 79.
        w->setGeometry(rest.left(), rest.bottom() + 1 - h, std::max(0, rest.width()), h);
        rest.setBottom(rest.bottom() - h);
    }
    for (QWidget* w : groups[alLeft]) {
        const int wd = w->width();
        w->setGeometry(rest.left(), rest.top(), wd, std::max(0, rest.height()));
        rest.setLeft(rest.left() + wd);
    }
    for (QWidget* w : groups[alRight]) {
        const int wd = w->width();
        w->setGeometry(rest.right() + 1 - wd, rest.top(), wd, std::max(0, rest.height()));
        rest.setRight(rest.right() - wd);
    }
    // The rest is not reduced here, so several client children lie on top of each other.
    for (QWidget* w : groups[alClient])
        w->setGeometry(rest.left(), rest.top(), std::max(0, rest.width()), std::max(0, rest.height()));
    // Unaligned children follow their anchors from the bounds they were given.
    for (QWidget* w : groups[alNone]) {
        const int a = Anchors(w);
        if (a == (akLeft | akTop) || !w->property(kBase).isValid())
            continue;
        const QRect base = w->property(kBase).toRect();
        const QSize pbase = w->property(kParentBase).toSize();
        // The difference is taken from the remembered size, not from the previous layout, so
        // rounding does not build up over many resizes.
        const int dx = container->width() - pbase.width();
        const int dy = container->height() - pbase.height();
        QRect r = base;
        if (a & akRight) {
            // With base x 10, width 50 and a container grown from 200 to 260, dx is 60: left and
            // right give width 110, right alone gives x 70, neither gives x 40.
            if (a & akLeft) r.setWidth(std::max(0, base.width() + dx));
            else r.moveLeft(base.left() + dx);
        } else if (!(a & akLeft)) {
            r.moveLeft(base.left() + dx / 2);
        }
        if (a & akBottom) {
            if (a & akTop) r.setHeight(std::max(0, base.height() + dy));
            else r.moveTop(base.top() + dy);
        } else if (!(a & akTop)) {
            r.moveTop(base.top() + dy / 2);
        }
        w->setGeometry(r);
    }
    gRealigning.removeOne(container);
}

bool AlignLayout::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::ChildRemoved:
    case QEvent::Show:
        if (auto* w = qobject_cast<QWidget*>(watched))
            Realign(w);
        break;
    default: break;
    }
    // False lets the container go on to handle the event itself.
    return false;
}

} // namespace qav
