#pragma once
// The class library's Align and Anchors over Qt widgets: children of a container aligned
// top, bottom, left, right or client take the container's space in that order (each group
// ordered by position), the rest keep their bounds and follow their anchors when the
// container resizes. Installed on a container the first time one of its children is
// aligned or anchored.
#include <QObject>
#include <QRect>

class QWidget;

namespace qav {

enum TAlign : int { alNone = 0, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchor : int { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

class AlignLayout : public QObject {
    Q_OBJECT
public:
    static int Align(const QWidget* w);
    static void SetAlign(QWidget* w, int align);
    static int Anchors(const QWidget* w);
    static void SetAnchors(QWidget* w, int anchors);
    // Explicit bounds: the anchors measure from here.
    static void SetBounds(QWidget* w, const QRect& r);
    // Lays out the aligned children of a container again.
    static void Realign(QWidget* container);
    // Makes sure the container re-lays its children on its own resizes.
    static void Watch(QWidget* container);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AlignLayout(QObject* parent) : QObject(parent) {}
    static void Remember(QWidget* w);
};

} // namespace qav
