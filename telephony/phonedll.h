#pragma once
// The client's telephony binding, its script phone object, the routing rules of service
// events with their line-protocol client, and the script object of the service link.
// Without a telephony driver or service connection here, they answer as a workstation whose
// telephony and service link are not available: the operations fail with a clear message,
// the link never becomes active.
#include "script/components.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <stdexcept>

namespace qav {

class TDM;
class TInterpretator;

// An operation of a telephony binding that has no driver.
class ETelephonyError : public std::runtime_error {
public:
    explicit ETelephonyError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class TSetupForm;
// The flat phone interface of a phone driver: the operations the binding passes on.
class IPhoneInterface {
public:
    virtual ~IPhoneInterface() = default;
    virtual void Dial(const QString& number) = 0;
    virtual void BlindTransmit(const QString& number) = 0;
    virtual void HangUp() = 0;
    virtual void Accept() = 0;
    virtual void GetBack() = 0;
    virtual void Hold() = 0;
    virtual void WorkPause() = 0;
    virtual void WorkContinue() = 0;
};

class TPhoneDll {
public:
    TPhoneDll() = default;
    ~TPhoneDll();
    TPhoneDll(const TPhoneDll&) = delete;
    TPhoneDll& operator=(const TPhoneDll&) = delete;
    QString CurrentNumber;
    // The shared settings file; empty: the program folder's "Plexaro.ini".
    QString SettingsFile;
    QString SettingsFileName() const;

    // The settings page, made once on parent; CloseSetup stores it when asked (telephony then
    // starts again from the stored settings) and frees it.
    QWidget* ShowSetup(QWidget* parent);
    bool CloseSetup(bool save);
    TSetupForm* SetupPage() const;

    // The driver's interface (not owned); without one every operation fails with
    // NotAvailableText.
    void SetInterface(IPhoneInterface* phone) { FInterface = phone; }
    IPhoneInterface* Interface() const { return FInterface; }

    // [Telephony] Enabled of the local settings file, default False.
    bool GetEnabled() const;
    // Dials CurrentNumber; an error goes to the application's handler instead of the caller.
    void Dial();
    // Blind transfer to CurrentNumber; these raise their errors (ETelephonyError without a
    // driver).
    void BlindTransmit();
    void HangUp();
    void Accept();
    void GetBack();
    void Hold();
    void WorkPause();
    void WorkContinue();

    static QString NotAvailableText(const char* operation);

    // A call accepted or hung up: the module form hears it through its OnRefresh handler
    // (params character 127 + "EventType=OnCallAccept" / "EventType=OnCallHangup"); an error
    // of the handler is shown in the error box, never raised.
    void DoCallAccepted(QWidget* form);
    void DoHangUp(QWidget* form);

private:
    QPointer<TSetupForm> FSetup;
    void NotifyForm(QWidget* form, const QString& eventType);
    IPhoneInterface& Phone(const char* operation) const;
    IPhoneInterface* FInterface = nullptr;
};

// The script phone object "Phone": its Number is the binding's CurrentNumber; Enabled and
// Value read the telephony setting (writing them changes nothing); DIAL, HANGUP, ACCEPT,
// GETBACK, HOLD, BLINDTRANSMIT, WORKPAUSE and WORKCONTINUE call the binding.
class TQAVPhone : public QObject, public TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
    Q_PROPERTY(QString Number READ Number WRITE SetNumber)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Value READ Enabled WRITE SetEnabled)
public:
    explicit TQAVPhone(TPhoneDll* phone, const QString& name = QStringLiteral("Phone"))
        : TQAVObject(name), FPhone(phone) {}
    QString Number() const { return FPhone ? FPhone->CurrentNumber : QString(); }
    void SetNumber(const QString& n)
    {
        if (FPhone)
            FPhone->CurrentNumber = n;
    }
    bool Enabled() const { return FPhone && FPhone->GetEnabled(); }
    void SetEnabled(bool) {}
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    void* PublishedGadget() override { return nullptr; }

private:
    TPhoneDll* FPhone;
};

// The client of the service's line protocol. Without a connection thread it is never
// active and queues nothing.
class QAVRouteClient {
public:
    bool GetActive() const { return false; }
    // OnOutgoing hears every line the client would send.
    std::function<void(const QString&)> OnOutgoing;
    void SendEvent(const QString& data) { send(QStringLiteral("EVENT ") + data, data); }
    void SendMessage(const QString& data) { send(QStringLiteral("SENDMESSAGE ") + data, data); }
    void SendLine(const QString& line) { send(line, line); }
    int QueuedCount() const { return 0; }

private:
    void send(const QString& line, const QString& data);
};

class TRouteRules {
public:
    explicit TRouteRules(TInterpretator* interpreter) : Interpreter(interpreter) {}
    TInterpretator* Interpreter;
    QAVRouteClient Client;
    int Count() const { return 0; }
};

// The script object of the service link: host, user, password and workstation from the
// data module; no connection is made.
class TQAVHubrix : public QObject, public TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
    Q_PROPERTY(QString Host READ Host)
    Q_PROPERTY(QString UserName READ UserName)
    Q_PROPERTY(QString ArmId READ ArmId)
    Q_PROPERTY(int Port READ Port)
    Q_PROPERTY(bool Active READ Active)
public:
    explicit TQAVHubrix(TDM& dm);
    QString Host() const { return FHost; }
    QString UserName() const { return FUserName; }
    QString ArmId() const { return FArmId; }
    int Port() const { return 10241; }
    bool Active() const { return false; }
    // Kept for the password check; never shown or logged.
    bool PasswordGiven() const { return FPassword != QLatin1String(" ") && !FPassword.isEmpty(); }
    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    void* PublishedGadget() override { return nullptr; }

private:
    QString FHost, FUserName, FPassword, FArmId;
};

} // namespace qav
