#pragma once
// What the launcher reads from the service and what it makes of it: line fields, the
// discovery replies, the GETINFO block, workplace records and the client's command line.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace qav {

class LineStream;

namespace launcher {

constexpr const char* DiscoveryWord = "MORVANEHUBRIX";
constexpr int DiscoveryTimeoutMs = 2000;
constexpr int ReplyTimeoutMs = 120000;
constexpr int ReplyLineLimit = 1024;

// Field n (from 1) of a TAB-separated line; empty beyond the last TAB.
QString lineField(const QString& line, int n);

// One workplace line of the GETINFO reply made ready for starting.
struct DataRec {
    QStringList args; // the six leading arguments of the client's command line
    QString argText;  // the same, each quoted, separated by blanks
    QString caption;  // the text listed for the workplace
    QString program;  // as the service names it ("Qav.dll" when it names none)
};
DataRec makeDataRec(const QString& line);

// The four trailing arguments: user id, login name, login password and service address.
struct LaunchTail {
    QStringList args;
    QString text; // each quoted and led by one blank
};
LaunchTail makeLaunchTail(const QString& userId, const QString& name, const QString& password,
                          const QString& peer);

// The client's command line for the k-th start (k from 0): the text, whose upper-cased form
// is tested for the Jet provider, and the arguments as the client receives them.
QString commandLineText(const DataRec& rec, const LaunchTail& tail, int k);
QStringList commandArguments(const DataRec& rec, const LaunchTail& tail, int k);

// The client executable a workplace's program names, resolved inside folder; empty when it
// is not there (or would lie outside the folder). An empty name, "Qav.dll" and "Qav.exe" in
// any case are the client, "qav".
QString resolveProgram(const QString& folder, const QString& program);

// One discovery reply: the address and the service name, or false for another datagram.
bool parseDiscoveryReply(const QByteArray& datagram, QString* address, QString* name);

// The outcome of one discovery: the server list ("name (address)" per service), the item
// texts of the list and the item to select (-1 none). hostVisible tells whether the host
// edit is shown; host is its text.
struct DiscoveryList {
    QStringList servers;
    QStringList items;
    int matched = -1;
    void add(const QByteArray& datagram, bool hostVisible, const QString& host);
    // The item to select after the last reply: the matching one while a host is given,
    // else the first.
    int selection(const QString& host) const;
};

// The address held by a server-list entry "name (address)"; empty when it holds none.
QString serverAddress(const QString& entry);

// One line of the reply, read byte by byte: CR dropped, LF ends it, at most 1024 bytes,
// a silent or closed connection ends it with what came.
QString readReplyLine(LineStream& s, int timeoutMs = ReplyTimeoutMs);

// The GETINFO exchange over a connected stream. The status bar is the caller's: the update
// of program files writes to it too, and the count of records is appended to what it holds.
struct GetInfoHooks {
    std::function<void(const QString& updateDir)> update;
    std::function<void(const QString& text)> setStatus;
    std::function<QString()> status;
};
struct GetInfoResult {
    enum Outcome { Ok, SendFailed, LoginError, LaterError };
    Outcome outcome = Ok;
    QString boxText;   // the message box's text for LoginError and LaterError
    QString password;  // the password as passed on (one blank when none was typed)
    QString updateDir; // with its trailing "\"; empty when the reply named none
    LaunchTail tail;   // set once line 1 was read without error
    QList<DataRec> records;
};
GetInfoResult exchangeGetInfo(LineStream& s, const QString& name, const QString& password,
                              const GetInfoHooks& hooks, int timeoutMs = ReplyTimeoutMs);

} // namespace launcher
} // namespace qav
