#pragma once
// The tray program's splash: frameless, on top, slightly transparent, our own picture with
// the version, shown while the service starts.
#include <QWidget>

class QLabel;

namespace qav {

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int Width = 435;
    static constexpr int Height = 280;
    explicit SplashWindow(QWidget* parent = nullptr);
    QString versionText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* m_version = nullptr;
};

} // namespace qav
