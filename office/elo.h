#pragma once
// The document-archive link and the 1C link. Neither the archive client nor the accounting
// system can be automated here: they answer as a workstation where those applications are
// not installed.
#include "script/components.h"

#include <QObject>

namespace qav {

class TElo {
public:
    // The archive object cannot be created.
    static constexpr int NotCreated = -1000;

    // True only when the archive client is registered and [ELO] Enable is set: never here.
    bool IsEnabled() const { return false; }
    void Logout() { FLoggedIn = false; }
    int Connect() { return NotCreated; }
    int ListObject(const QString& id, QString& text);
    int CreateObject(const QString& folder, const QString& name, const QString& memo);
    int OpenObject(const QString& id);
    int DeleteObject(const QString& id);

private:
    bool FLoggedIn = false;
};

// The script object "OneS".
class TQAV1S : public QObject, public TQAVObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ GetName WRITE SetName)
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(QString Login READ Login WRITE SetLogin)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(bool NoShare READ NoShare WRITE SetNoShare)
    Q_PROPERTY(bool Enable READ Enable WRITE SetEnable)
public:
    static constexpr const char* OpenErrorText = "Ошибка открытия 1С: Предприятие";

    explicit TQAV1S(const QString& name = QStringLiteral("OneS")) : TQAVObject(name) {}
    QString Path() const { return FPath; }
    void SetPath(const QString& v) { FPath = v; }
    QString Login() const { return FLogin; }
    void SetLogin(const QString& v) { FLogin = v; }
    QString Password() const { return FPassword; }
    void SetPassword(const QString& v) { FPassword = v; }
    bool NoShare() const { return FNoShare; }
    void SetNoShare(bool v) { FNoShare = v; }
    bool Enable() const { return FEnable; }
    // True cannot open the link here: the failure message is shown and Enable stays False.
    void SetEnable(bool v);

    // No catalogue can be read without the link.
    bool GetGoods(QObject* dataset) { return false; }
    bool GetClients(QObject* dataset) { return false; }
    double GoodsDebt(const QString&) { return 0; }
    double ClientsDebt(const QString&) { return 0; }

    const QMetaObject* PublishedMeta() const override { return metaObject(); }
    QObject* PublishedQObject() override { return this; }
    void* PublishedGadget() override { return nullptr; }

private:
    QString FPath, FLogin, FPassword;
    bool FNoShare = false, FEnable = false;
};

} // namespace qav
