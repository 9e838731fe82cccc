#pragma once
// The shell's three small windows: the splash shown while the session opens, the about box
// and the busy window (created at start and never shown: its start and stop do nothing).
#include <QDialog>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace qav {

class TSplashForm : public QWidget {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* parent = nullptr);
    QLabel* lVersion() const { return m_version; }
    // Opacity steps of 0..255 with events processed between them; each stops when the
    // window is gone. Returns the values set.
    QList<int> FadeIn();  // 60, 70, ..., 240
    QList<int> FadeOut(); // 220, 210, ..., 40

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_version;
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    QLabel* lVersion() const { return m_version; }

private:
    QLabel* m_version;
};

class TWaitForm : public QWidget {
    Q_OBJECT
public:
    explicit TWaitForm(QWidget* parent = nullptr);
    void Start() {}
    void Stop() {}
};

// The alpha-blend value as the class library counts it (0..255).
void setAlphaBlend(QWidget* w, int value);

} // namespace qav
