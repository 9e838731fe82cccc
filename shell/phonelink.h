#pragma once
// What the main window needs of the telephony binding, the routing rules, the service link, the
// document archive and the sound output. The real objects sit behind these; tests drive fakes.
#include <QString>
#include <QtGlobal>
#include <memory>

class QSoundEffect;
class QWidget;

namespace qav {

class IPhoneBinding {
public:
    virtual ~IPhoneBinding() = default;
    // The number of the current call (set before an incoming-call message is sent).
    virtual QString CurrentNumber() const = 0;
    virtual void SetCurrentNumber(const QString& number) { Q_UNUSED(number); }
    virtual void Accept() = 0;
    // What the line allows now (the phone buttons follow these).
    virtual bool CanDial() const { return false; }
    virtual bool CanAccept() const { return false; }
    virtual bool CanHangUp() const { return false; }
    virtual bool CanGetBack() const { return false; }
    virtual bool CanHold() const { return false; }
    virtual bool CanBlindTransmit() const { return false; }
    // Commands on the current call; errors propagate to the caller's handler.
    virtual void Dial() {}
    virtual void HangUp() {}
    virtual void GetBack() {}
    virtual void Hold() {}
    virtual void BlindTransmit() {}
    virtual void WorkPause() {}
    virtual void WorkContinue() {}
    // The driver's setup page made on parent (nullptr: no telephony support installed), and
    // its end, saved or not; a saved setup restarts telephony from its settings.
    virtual QWidget* ShowSetup(QWidget* parent) { Q_UNUSED(parent); return nullptr; }
    virtual void CloseSetup(bool save) { Q_UNUSED(save); }
};

// The module form the routing rules recorded for the current call (nullptr: none).
class IRoutingRules {
public:
    virtual ~IRoutingRules() = default;
    virtual QWidget* RoutedForm() const = 0;
    // The routing test: the rules are read again and an event id asked of the service is
    // handled as an incoming event.
    virtual void Reload() {}
    virtual void TestEvent() {}
};

// The client's link to the service.
class IServiceLink {
public:
    virtual ~IServiceLink() = default;
    virtual bool Active() const = 0;
    // 0 free, 1 some (pause), 2 busy.
    virtual void SetStatus(int status) = 0;
    // Sends the user's new service password.
    virtual void ChangePassword(const QString& password) = 0;
};

// The document archive's link.
class IEloLink {
public:
    virtual ~IEloLink() = default;
    // The archive client is present on this machine.
    virtual bool Installed() const = 0;
    // Installed and switched on in the settings.
    virtual bool Enabled() const = 0;
    virtual int Connect() = 0;
};

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Plays a file without waiting; never a default sound.
    virtual void Play(const QString& file) = 0;
};

// The sound file name in folder: as named, else with ".wav"; empty when neither exists.
QString ResolveSoundFile(const QString& folder, const QString& name);

// Asynchronous playback through Qt Multimedia.
class TSoundEffectPlayer : public ISoundPlayer {
public:
    TSoundEffectPlayer();
    ~TSoundEffectPlayer() override;
    void Play(const QString& file) override;

private:
    std::unique_ptr<QSoundEffect> FEffect;
};

} // namespace qav
