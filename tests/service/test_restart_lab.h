#pragma once
// A running hubrix for load and fault runs: a program folder with Hubrix.ini and seeded
// service databases (SQLite files or a PostgreSQL database), the real program started with
// QProcess, and line-protocol clients over loopback.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QTemporaryDir;

namespace qav::lab {

// A blocking line client over a POSIX socket.
class LineClient {
public:
    LineClient() = default;
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connectTo(quint16 port, int timeoutMs = 5000);
    bool send(const QByteArray& line); // adds CR LF
    // One line without CR LF; false on time-out or close.
    bool readLine(QByteArray& line, int timeoutMs);
    void close();
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    QByteArray m_buf;
};

struct LabOptions {
    int users = 200;            // U0001.. with password "pw", all on workplace 1
    int interchangeRows = 1000; // rows 1..n, TO_PERSON = user ((i - 1) % addressees) + 1
    int addressees = 0;         // 0: every user
    QString pgConninfo;         // empty: SQLite files
    int logLevel = 0;
    int messageScanMs = 50;
    int serviceDelayMs = 20;
    QString userType = QStringLiteral("EMPLOYEE");
};

class HubrixLab {
public:
    explicit HubrixLab(const QString& hubrixExe);
    ~HubrixLab();

    // Creates the folder and the databases; false with error() on failure.
    bool prepare(const LabOptions& options);
    bool start(int waitMs = 20000);
    void kill9();
    bool terminate(int waitMs = 20000);
    bool running() const;
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    QString folder() const;
    QByteArray output();
    static QString userName(int i); // 1-based

    // The main database's ADO connection string.
    QString mainConnectionString() const { return m_mainConn; }
    // Runs a statement on the main database; for a select, the first column of every row.
    QStringList query(const QString& sql);

private:
    QString m_exe;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_proc;
    QString m_error;
    QString m_mainConn, m_secConn;
    quint16 m_port = 0;
    LabOptions m_opt;
};

} // namespace qav::lab
