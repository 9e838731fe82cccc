/*
 * Keeps the recent failure times per account and per address and turns the larger of the two
 * counts into a delay. failed() only returns the delay; the waiting is left to its caller. count()
 * and prune() change the table and rely on the caller holding m_lock.
 */
#include "service/loginthrottle.h"

#include <algorithm>

namespace qav {

using namespace std::chrono;

LoginThrottle::LoginThrottle(Clock clock) : m_clock(std::move(clock)) {}

steady_clock::time_point LoginThrottle::now() const
{
    return m_clock ? m_clock() : steady_clock::now();
}

int LoginThrottle::count(std::deque<steady_clock::time_point>& times, steady_clock::time_point t)
{
    // New times are appended at the back, so the expired ones are all at the front.
    while (!times.empty() && t - times.front() >= kWindow)
        times.pop_front();
    return int(times.size());
}

void LoginThrottle::prune(steady_clock::time_point t)
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        if (count(it.value(), t) == 0)
            it = m_failures.erase(it);
        else
            ++it;
    }
}

milliseconds LoginThrottle::failed(const QString& account, const QString& address)
{
    const steady_clock::time_point t = now();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_failures.size() >= kMaxKeys)
        prune(t);
    int worst = 0;
    for (const QString& key : {QStringLiteral("u:") + account, QStringLiteral("a:") + address}) {
        if (key.size() <= 2)
            continue;
        if (m_failures.size() >= kMaxKeys && !m_failures.contains(key))
            continue; // flooded with names: the address still counts
        auto& times = m_failures[key];
        count(times, t);
        times.push_back(t);
        worst = std::max(worst, int(times.size()));
    }
    if (worst <= kFreeFailures)
        return milliseconds(0);
    // Three failures give 0 doublings and 500 ms, five give 2 and 2 s, seven or more give 4 and 8
    // s. The limit of 4 also keeps the shift small however long the failures go on.
    const int doublings = std::min(worst - kFreeFailures - 1, 4);
    return std::min(kFirstDelay * (1 << doublings), kMaxDelay);
}

void LoginThrottle::succeeded(const QString& account, const QString& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failures.remove(QStringLiteral("u:") + account);
    m_failures.remove(QStringLiteral("a:") + address);
}

} // namespace qav
