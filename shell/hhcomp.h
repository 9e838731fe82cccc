#pragma once
// F1 on a form opens the help page of the focused control's help context: local HTML pages
// in the program folder ("help/qav/<context>.html", the index for context 0 or a missing
// page), shown by the desktop's browser.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace qav {

class THHComp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString HelpFile READ helpFile WRITE setHelpFile)
public:
    using KeyHandler = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
    using Opener = std::function<void(const QUrl& page, int context)>;

    // Binds to the form: F1 is handled there, other keys go on to the chained handler.
    explicit THHComp(QWidget* form);
    ~THHComp() override;

    QString helpFile() const { return m_helpFile; }
    void setHelpFile(const QString& f) { m_helpFile = f; }
    // The form's key-down handler before this component took the key.
    void setChainedHandler(KeyHandler h) { m_chained = std::move(h); }

    // F1 (key 112) without shift keys opens the page of the help context and consumes the key;
    // then the chained handler runs with the same arguments.
    void FormKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);

    // The help context that F1 would open on the form now.
    static int helpContextFor(QWidget* form);
    static QUrl pageFor(int context);
    // Tests record what would be opened; returns the previous opener.
    static Opener setOpener(Opener opener);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QPointer<QWidget> m_form;
    QString m_helpFile;
    KeyHandler m_chained;
};

} // namespace qav
