#pragma once
// The incoming-call pop-up: slides in from the left edge with a picture, grows to show the
// caller's name, fades out when the call is answered or ended. One window for the session.
#include <QWidget>
#include <functional>

class QLabel;
class QPlainTextEdit;

namespace qav {

class TPhoneCallNotifyForm : public QWidget {
    Q_OBJECT
public:
    explicit TPhoneCallNotifyForm(QWidget* owner = nullptr);

    void ShowCaller(const QString& callerName);
    // The fade-out, then hidden. Also stops a slide-in or growth under way.
    void CloseNotify();

    // The alpha-blend value (0..255) and whether blending is on.
    int AlphaBlendValue() const { return FAlpha; }
    bool AlphaBlend() const { return FAlphaOn; }
    int ClientHeight() const { return height(); }
    // The left edge as the slide-in set it (the window system may place the frame itself).
    int Left() const { return FLeft; }

    QLabel* Image1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    // A click on the picture (the binding's accept).
    std::function<void()> OnAccept;
    // Runs at every animation step instead of nothing; the steps also process pending events.
    std::function<void()> OnStep;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Step();
    void SetAlpha(int value);
    int FAlpha = 255;
    int FLeft = 0;
    bool FAlphaOn = false;
    bool FClosing = false; // a close came while an animation ran
};

} // namespace qav
