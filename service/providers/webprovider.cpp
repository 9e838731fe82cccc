/*
 * Accepts TCP connections, runs a line-based session for each on its own thread, and saves what a
 * session collected through SPBase. setActive creates the base and hooks its start and stop to
 * openServer and closeServer; the accept thread adds a Session per connection, and serve passes
 * its socket to runWebSession and the result to saveToDB. m_lock guards the listener and the
 * session list, while m_serverStop ends both the accept loop and the running sessions. m_base must
 * outlive the session threads, because they log and store through it.
 */
#include "service/providers/webprovider.h"

#include <QElapsedTimer>

namespace qav {

namespace {

// Upper limit for the byte count of a QUESTION block; a larger count is lowered to it, not
// refused.
constexpr int kMaxQuestion = 65535;
constexpr int kKeptQuestion = 2000;

} // namespace

WebRequest runWebSession(LineStream& s, int timeoutMs, int maxLen, const std::function<void(const QString&)>& log,
                         const std::atomic<bool>* stop)
{
    WebRequest req;
    auto send = [&](const QString& reply) {
        log(QStringLiteral("ClientExecute\tCommand sent: \"%1\"").arg(reply));
        s.writeLine(reply.toUtf8());
    };
    auto stopped = [&] { return stop && stop->load(); };
    // A limit of zero or less becomes 1, so readLine gets a positive length.
    maxLen = std::max(1, maxLen);

    const LineRead first = s.readLine(timeoutMs, maxLen);
    const QString firstLine = QString::fromUtf8(first.line);
    log(QStringLiteral("ClientExecute\tCommand received: \"%1\"").arg(firstLine));
    // Only the first five characters count, in either case, so "begin session" opens a session
    // too. After a refusal holdsData is still false, and serve stores nothing.
    if (firstLine.left(5).toUpper() != QLatin1String("BEGIN")) {
        send(QStringLiteral("500 Unknown Command"));
        return req;
    }
    send(QStringLiteral("200 BEGIN SESSION"));
    // Measures the silence since data last arrived, not the length of the session.
    QElapsedTimer lastData;
    lastData.start();
    QString command;
    // The guard bounds a session that keeps sending to a million passes. With a timeoutMs of 0 the
    // body is not entered, since elapsed() is never below 0.
    for (int guard = 0; command != QLatin1String("END") && lastData.elapsed() < timeoutMs && !stopped() && guard < 1000000;
         ++guard) {
        const LineRead r = s.readLine(timeoutMs, maxLen);
        // closed is looked at only when nothing was read, so a last line that arrives together
        // with the close is still handled.
        if (r.any)
            lastData.restart();
        else if (r.closed)
            break; // a broken connection
        // Upper-casing covers the value as well: "person Anna" stores "ANNA". The bytes of a
        // question block are read separately and keep their case.
        const QString line = QString::fromUtf8(r.line).toUpper();
        log(QStringLiteral("ClientExecute\tCommand received: \"%1\"").arg(line));
        // Splits at the first space only: "PHONE 555 12" gives the command PHONE and the value
        // "555 12".
        const qsizetype sp = line.indexOf(u' ');
        command = sp < 0 ? line : line.left(sp);
        const QString value = sp < 0 ? QString() : line.mid(sp + 1);
        // The flag is only ever set: an empty value is acknowledged but does not make the request
        // worth storing, and it does not undo an earlier value.
        auto mark = [&](const QString& t) {
            if (!t.isEmpty())
                req.holdsData = true;
        };
        if (command == QLatin1String("PHONE")) {
            req.phone = value;
            send(QStringLiteral("201 PHONE OK"));
            mark(req.phone);
        } else if (command == QLatin1String("PERSON")) {
            req.person = value;
            send(QStringLiteral("202 PERSON OK"));
            mark(req.person);
        } else if (command == QLatin1String("TIME")) {
            req.time = value;
            send(QStringLiteral("203 TIME OK"));
            mark(req.time);
        } else if (command == QLatin1String("SENDER")) {
            req.sender = value;
            send(QStringLiteral("206 SENDER OK"));
            mark(req.sender);
        } else if (command == QLatin1String("QUESTION")) {
            const QString countText = value.trimmed();
            bool ok = false;
            const qlonglong n = countText.toLongLong(&ok);
            // A count too large even for 64 bits is still a count.
            const bool digits = !countText.isEmpty()
                                && std::all_of(countText.begin(), countText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
            // Refuses an empty count, "12a", "0" and "-5" without reading a block, and the session
            // goes on. Twenty nines overflow toLongLong but consist of digits, so they pass and
            // are lowered to kMaxQuestion.
            if ((!ok && !digits) || (ok && n <= 0)) {
                send(QStringLiteral("500 Unknown Command"));
                continue;
            }
            const int count = (!ok || n > kMaxQuestion) ? kMaxQuestion : int(n);
            send(QStringLiteral("204 BEGIN QUESTION BLOCK %1 BYTES").arg(count));
            // One read: what has arrived once data is there, at most count bytes.
            QByteArray block;
            // Only the first byte may wait up to timeoutMs. The rest is taken while waiting()
            // reports bytes, so the block can end short of count; if no byte comes, the question
            // becomes empty.
            int b = s.readByte(timeoutMs);
            if (b >= 0) {
                block.append(char(b));
                while (block.size() < count && s.waiting() > 0) {
                    b = s.readByte(0);
                    if (b < 0)
                        break;
                    block.append(char(b));
                }
                lastData.restart();
            }
            // The cut is made on bytes before decoding, and the 205 reply reports what was kept: a
            // block of 5000 bytes is answered with 2000.
            req.questionBytes = block.left(kKeptQuestion);
            req.question = QString::fromUtf8(req.questionBytes);
            send(QStringLiteral("205 END QUESTION BLOCK %1 BYTES").arg(req.questionBytes.size()));
            mark(req.question);
        } else if (command == QLatin1String("END")) {
            send(QStringLiteral("300 END SESSION"));
        } else {
            send(QStringLiteral("500 Unknown Command"));
        }
    }
    return req;
}

WebProvider::WebProvider(const QString& settingsFile) : m_settingsFile(settingsFile) {}

WebProvider::~WebProvider()
{
    // An exception leaving a destructor would end the program, so a failed shutdown is swallowed
    // here.
    try {
        setActive(false);
    } catch (...) {
    }
}

void WebProvider::readSettings()
{
    const PlexaroWeb w = PlexaroIni(m_settingsFile).web();
    m_port = w.port;
    // The setting is multiplied to milliseconds, and a negative one counts as zero: 5 gives 5000,
    // -1 gives 0.
    m_timeOutMs = std::max(0, w.timeOut) * 1000;
    m_maxLen = w.maxInboundLen;
}

void WebProvider::setActive(bool on)
{
    if (on) {
        if (m_base)
            return;
        m_base = std::make_unique<SPBase>(SpKind::Web, m_settingsFile);
        m_base->onGetEvent = [this](const InterchangeRow&, bool& accept) {
            m_base->log(QStringLiteral("TdmWeb.SPBaseGetEvent"), SPBase::Event, QStringLiteral("Start"));
            accept = true;
            m_base->log(QStringLiteral("TdmWeb.SPBaseGetEvent"), SPBase::Event, QStringLiteral("Exit"));
        };
        m_base->onStart = [this] {
            const QString src = QStringLiteral("TdmWeb.SPBaseStart");
            m_base->log(src, SPBase::Event, QString());
            // openServer listens on m_port, so the settings are read first, again at each start.
            m_base->readingSettings(src, [this] {
                readSettings();
                openServer();
            });
            m_base->log(src, SPBase::Event, QStringLiteral("Exit"));
        };
        m_base->onStop = [this] {
            m_base->log(QStringLiteral("TdmWeb.SPBaseStop"), SPBase::Event, QStringLiteral("Start"));
            closeServer();
            m_base->log(QStringLiteral("TdmWeb.SPBaseStop"), SPBase::Event, QStringLiteral("Exit"));
        };
        m_active = true;
        m_base->start();
        return;
    }
    m_active = false;
    if (!m_base)
        return;
    // The sessions end and are waited for before the thread they store through goes.
    closeServer();
    m_base->stop();
    m_base.reset();
}

quint16 WebProvider::port() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_listener.port();
}

int WebProvider::sessionsRunning() const
{
    std::lock_guard<std::mutex> g(m_lock);
    int n = 0;
    // A finished session stays in the list until acceptLoop removes it, so it is left out by its
    // done flag.
    for (const Session& s : m_sessions)
        n += s.done ? 0 : 1;
    return n;
}

void WebProvider::openServer()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_listener.isListening())
        return;
    // A port that cannot be opened is reported by an exception, before the accept thread exists.
    if (!m_listener.listen(QStringLiteral("0.0.0.0"), quint16(m_port)))
        throw std::runtime_error(QStringLiteral("Port %1: %2").arg(m_port).arg(m_listener.errorString()).toStdString());
    // An earlier closeServer leaves the flag set; it must be cleared before the thread starts, or
    // acceptLoop would return at once.
    m_serverStop = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

// Joining the accept thread first means no session can be added afterwards. That join must happen
// without m_lock, which acceptLoop takes itself. A repeated call finds no thread to join and an
// empty list.
void WebProvider::closeServer()
{
    m_serverStop = true;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::list<Session> sessions;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_listener.close();
        for (Session& s : m_sessions)
            s.socket->interrupt();
        // Splicing moves the list nodes without changing their addresses, so the pointer each
        // serve holds stays valid. The joins then run outside the lock, and port() and
        // sessionsRunning() need not wait for them.
        sessions.splice(sessions.end(), m_sessions);
    }
    for (Session& s : sessions)
        if (s.thread.joinable())
            s.thread.join();
}

void WebProvider::acceptLoop()
{
    while (!m_serverStop) {
        // A short wait, so that the stop flag is seen.
        const int fd = m_listener.accept(200);
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Finished sessions are joined and erased on each pass, even when no connection came,
            // so they do not pile up until the server closes.
            for (auto it = m_sessions.begin(); it != m_sessions.end();) {
                if (it->done) {
                    it->thread.join();
                    it = m_sessions.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (fd < 0)
            continue;
        m_base->log(QStringLiteral("TdmWeb.ServerSocketGetThread"), SPBase::Info, QString());
        std::lock_guard<std::mutex> g(m_lock);
        Session& s = m_sessions.emplace_back();
        s.socket = std::make_shared<LineSocket>(fd);
        // With a timeout of 0, writes get a limit of 30 seconds instead.
        s.socket->setWriteTimeout(m_timeOutMs > 0 ? m_timeOutMs : 30000);
        const int number = ++m_counter;
        Session* sp = &s; // list nodes keep their place
        s.thread = std::thread([this, sp, number] { serve(sp, number); });
    }
}

void WebProvider::serve(Session* self, int number)
{
    const std::shared_ptr<LineSocket> sock = self->socket;
    // Sessions log concurrently; the number tells their lines apart.
    const QString prefix = QStringLiteral("#%1. ").arg(number);
    auto log = [&](const QString& t) { m_base->log(prefix + t, SPBase::Info, QString()); };
    log(QStringLiteral("ClientExecute\tConnection accepted from %1").arg(sock->peerAddress()));
    // An exception escaping a thread function would end the whole program; a std::exception is
    // logged here and ends just this session.
    try {
        const WebRequest req = runWebSession(*sock, m_timeOutMs, m_maxLen, log, &m_serverStop);
        // The wait is bounded to 600 sleeps of 50 ms, about 30 seconds; after that, or at a stop,
        // the save is tried anyway.
        if (req.holdsData) {
            // A request that came while the provider was still logging in waits for its
            // database instead of failing to store.
            for (int waited = 0; !m_base->initialized() && !m_serverStop && waited < 30000; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // A question longer than its column keeps its whole text in DATA.
            const bool longQuestion = req.question.size() > InterchangeTextWidth;
            const QString id = m_base->saveToDB(req.person, req.phone, req.time, longQuestion ? &req.questionBytes : nullptr,
                                                req.question, QString(), QString(), true);
            (void)id;
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("ClientExecute\tException occurred: \"%1\"").arg(QString::fromUtf8(e.what())));
    }
    sock->close();
    log(QStringLiteral("ClientExecute\tConnection closed"));
    log(QStringLiteral("ClientExecute\tExit"));
    // Must stay the last use of self: once done is set, acceptLoop may join this thread and erase
    // the Session.
    self->done = true;
}

} // namespace qav
