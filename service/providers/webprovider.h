#pragma once
// The web gateway: an outside program (a web site's back end) hands in a callback request
// or a question over a small line protocol on its own TCP port; each session that collected
// something becomes one IN row (act type SCHEDULE) announced to the service.
#include "core/net/linesocket.h"
#include "service/providers/provider.h"
#include "service/providers/spbase.h"

#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qav {

// What one gateway session collected.
struct WebRequest {
    QString phone, person, time, sender, question;
    QByteArray questionBytes; // the block as received (kept whole for DATA when it is long)
    bool holdsData = false;
};

// Runs one session over a stream: the protocol of replies, at most maxLen bytes per command
// line, ending at END, after timeoutMs without data, at a broken connection or at stop.
// log gets every line sent and received.
WebRequest runWebSession(LineStream& stream, int timeoutMs, int maxLen, const std::function<void(const QString&)>& log,
                         const std::atomic<bool>* stop = nullptr);

class WebProvider : public ServiceProvider {
public:
    explicit WebProvider(const QString& settingsFile);
    ~WebProvider() override;

    // True starts the provider thread (which opens the listening socket at each Init);
    // false ends the sessions, waits for them and stops the thread. Throws on failure.
    void setActive(bool on) override;
    bool active() const override { return m_active; }
    quint16 port() const;
    SPBase* base() { return m_base.get(); }
    int sessionsRunning() const;

private:
    void readSettings();
    void openServer();
    void closeServer();
    void acceptLoop();

    QString m_settingsFile;
    std::unique_ptr<SPBase> m_base;
    bool m_active = false;
    int m_port = 10242;
    int m_timeOutMs = 30000;
    int m_maxLen = 1024;

    mutable std::mutex m_lock;
    ListenSocket m_listener;
    std::thread m_acceptThread;
    std::atomic<bool> m_serverStop{false};
    struct Session {
        std::thread thread;
        std::shared_ptr<LineSocket> socket;
        std::atomic<bool> done{false};
    };
    std::list<Session> m_sessions;
    void serve(Session* self, int number);
    int m_counter = 0;
};

} // namespace qav
