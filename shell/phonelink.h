#pragma once
// What the main window needs of the telephony binding, the routing rules and the sound output.
// The real binding and the service's routing sit behind these; tests drive fakes.
#include <QString>
#include <memory>

class QSoundEffect;
class QWidget;

namespace qav {

class IPhoneBinding {
public:
    virtual ~IPhoneBinding() = default;
    // The number of the current call (set before an incoming-call message is sent).
    virtual QString CurrentNumber() const = 0;
    virtual void Accept() = 0;
};

// The module form the routing rules recorded for the current call (nullptr: none).
class IRoutingRules {
public:
    virtual ~IRoutingRules() = default;
    virtual QWidget* RoutedForm() const = 0;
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
