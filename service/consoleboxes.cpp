/*
 * Shows messages and asks questions through a replaceable presenter. Callers go through
 * consoleBoxes, which gives the presenter set last or, without one, the built-in Qt boxes. Those
 * write to stderr when the platform shows no windows, and their questions then count as declined.
 */
#include "service/consoleboxes.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>

#include <cstdio>

namespace qav {

namespace {

// On these Qt platforms nobody can see or close a box, so a modal one would wait without end.
bool screenless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == u"offscreen" || platform == u"minimal";
}

void toStderr(const QString& caption, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
}

// The texts keep their stored CR LF and CR line breaks; the boxes want LF.
QString lineBreaks(QString text)
{
    // The pairs go first: replacing CR alone first would turn one CR LF into two line breaks.
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
}

class QtBoxes : public BoxPresenter {
public:
    void message(const QString& caption, const QString& text, BoxIcon icon) override
    {
        if (screenless())
            return toStderr(caption, text);
        QMessageBox box(icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
                        lineBreaks(text), QMessageBox::Ok);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    }
    bool askYesNo(const QString& caption, const QString& text) override
    {
        if (screenless()) {
            toStderr(caption, text);
            return false;
        }
        return QMessageBox::question(nullptr, caption, lineBreaks(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
    bool askText(const QString& caption, const QString& prompt, QString& value) override
    {
        if (screenless()) {
            toStderr(caption, prompt);
            return false;
        }
        bool ok = false;
        const QString text = QInputDialog::getText(nullptr, caption, prompt, QLineEdit::Normal, value, &ok);
        // A cancelled input leaves the caller's value untouched.
        if (ok)
            value = text;
        return ok;
    }
};

QtBoxes g_default;
BoxPresenter* g_current = nullptr;

} // namespace

BoxPresenter& consoleBoxes() { return g_current ? *g_current : g_default; }

// The presenter is not owned and must stay alive while set. Passing nullptr brings back the
// built-in boxes, and passing the returned pointer later restores the earlier state, even when it
// is nullptr.
BoxPresenter* setConsoleBoxes(BoxPresenter* presenter)
{
    BoxPresenter* old = g_current;
    g_current = presenter;
    return old;
}

} // namespace qav
