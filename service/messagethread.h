#pragma once
// The one background thread that routes interchange messages: it routes what arrives in the
// main queue as soon as it arrives (at the latest after the scan interval), and every 30 seconds (at once when the user table changed)
// it frees the accepted masters and offers again those that no one took.
#include "core/net/linesocket.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qav {

struct ClientMessage;
class FileLog;
class MessageQueue;
class RouteDirectory;
class Router;

class MessageThread {
public:
    struct Options {
        int scanIntervalMs = 300;      // [Main] MessageScanTimer
        int retryIntervalMs = 30000;
    };
    // Called from the thread with the number of waiting messages whenever it changes.
    using CountFn = std::function<void(int count)>;

    MessageThread(MessageQueue& queue, RouteDirectory& directory, FileLog& log, Options options);
    ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    void setCountHook(CountFn fn) { m_countHook = std::move(fn); }

    void start();
    // Tells the loop to end after its current pass and waits for it.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // One pass of the loop (also used by tests without the thread).
    void pass();
    // Routes one master: hands a copy to its receiver and moves it to the retry queue, or
    // lets it wait for a receiver.
    void processMessage(std::unique_ptr<ClientMessage> message);
    // The retry pass, run now.
    void retryPass();

private:
    void run();

    MessageQueue& m_queue;
    RouteDirectory& m_dir;
    FileLog& m_log;
    Options m_opt;
    std::unique_ptr<Router> m_router;
    CountFn m_countHook;
    QDateTime m_lastRetry;
    int m_shownCount = 0;
    std::thread m_thread;
    WakeEvent m_wake; // a message pushed into the main queue, or stop
    std::atomic<bool> m_stop{false};
    bool m_waiting = false; // m_wake is among the main queue's waiters
};

} // namespace qav
