#pragma once
// Slows password guessing: failed logins for one account name or from one address answer
// after a growing delay. From the third failure within a minute the delay is 0.5 s and
// doubles with each further failure up to 8 s; a successful login clears the account's and
// the address's failures. The clock is settable, so the rule is tested without waiting.
#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace qav {

class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit LoginThrottle(Clock clock = {});
    void setClock(Clock clock)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_clock = std::move(clock);
    }

    // Records a failure and answers how long its reply is to wait.
    std::chrono::milliseconds failed(const QString& account, const QString& address);
    void succeeded(const QString& account, const QString& address);

    static constexpr std::chrono::milliseconds kFirstDelay{500};
    static constexpr std::chrono::milliseconds kMaxDelay{8000};
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr int kFreeFailures = 2;   // failures within the window that are not slowed
    static constexpr int kMaxKeys = 20000;    // names and addresses remembered at most

private:
    std::chrono::steady_clock::time_point now() const;
    int count(std::deque<std::chrono::steady_clock::time_point>& times, std::chrono::steady_clock::time_point t);
    void prune(std::chrono::steady_clock::time_point t);

    Clock m_clock;
    std::mutex m_lock;
    QHash<QString, std::deque<std::chrono::steady_clock::time_point>> m_failures; // "u:NAME" / "a:address"
};

} // namespace qav
