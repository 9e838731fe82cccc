/*
 * Fixes how a byte stream is cut into lines and how login lines are split and masked. Pure framing
 * runs on MemoryLineStream through frame(), while waiting, interruption and closing need a
 * LineSocket on one end of a socket pair, with the test playing the peer on the other. In each
 * LineRead, any tells whether something was read, which an empty line cannot show by its text, and
 * closed tells that the stream has ended or was interrupted.
 */
#include "core/net/linesocket.h"
#include "service/session.h"

#include <QElapsedTimer>
#include <QList>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qav;

namespace {

QList<QByteArray> frame(const QByteArray& input, int maxLen)
{
    MemoryLineStream s(input);
    QList<QByteArray> out;
    // The bound keeps a stream that never reports its end from hanging the test. Only any may end
    // the loop, because an empty line is a valid result.
    for (int i = 0; i < 100; ++i) {
        const LineRead r = s.readLine(100, maxLen);
        if (!r.any)
            break;
        out.append(r.line);
    }
    return out;
}

} // namespace

TEST(LineFraming, Table)
{
    // The limit counts bytes read, not bytes kept, and the byte after a full line is lost. With
    // limit 4, "ab\r\rcd" uses up its four on a, b and two CRs, loses c and goes on with d. If the
    // lost byte is the LF, no empty line follows.
    struct Case {
        const char* name;
        QByteArray input;
        int maxLen;
        QList<QByteArray> lines;
    } cases[] = {
        {"crlf", "PING\r\nPONG\r\n", 1024, {"PING", "PONG"}},
        {"lf only", "A\nB\n", 1024, {"A", "B"}},
        {"cr inside dropped", "A\rB\r\r\n", 1024, {"AB"}},
        {"empty line", "\r\n\nX\n", 1024, {"", "", "X"}},
        {"partial at end", "STATUS FREE", 1024, {"STATUS FREE"}},
        {"binary bytes kept", QByteArray("\x00\x01\xff\x7f", 4) + "\n", 1024, {QByteArray("\x00\x01\xff\x7f", 4)}},
        {"limit: byte after it lost", "abcdefgh\n", 4, {"abcd", "fgh"}},
        {"limit counts CR", "ab\r\rcd\n", 4, {"ab", "d"}},
        {"limit then LF lost", "abcd\nxy\n", 4, {"abcd", "xy"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame(c.input, c.maxLen), c.lines) << c.name;

    // 1500 bytes: 1024, the 1025th lost, 475 as the next line.
    const QList<QByteArray> big = frame(QByteArray(1500, 'x') + "\r\n", 1024);
    ASSERT_EQ(big.size(), 2);
    EXPECT_EQ(big[0].size(), 1024);
    EXPECT_EQ(big[1].size(), 475);
}

TEST(LineFraming, SocketWaitsPerByteAndTakesAPartialLine)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    LineSocket s(fds[0]);
    std::thread peer([&] {
        // No part carries a line end, so only the wait can finish the line.
        for (const char* part : {"ST", "AT", "US FREE"}) {
            ::write(fds[1], part, strlen(part));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    QElapsedTimer t;
    t.start();
    // Each gap (50 ms) is far below the wait, so a loaded machine cannot split the line.
    const LineRead r = s.readLine(2000, 1024);
    EXPECT_EQ(r.line, "STATUS FREE");
    EXPECT_TRUE(r.any);
    // The wait restarts with each byte: two gaps of 50 ms plus 2000 ms make 2100. A single wait
    // for the whole line would end at about 2000.
    EXPECT_GE(t.elapsed(), 2100); // ended by the wait after the last byte
    peer.join();

    // Nothing at all: no line.
    const LineRead none = s.readLine(50, 1024);
    EXPECT_FALSE(none.any);

    ::close(fds[1]);
    const LineRead closed = s.readLine(500, 1024);
    // Once the peer has closed, the read reports closed at once with any, unlike the plain timeout
    // above, still false, and waiting() turns to -1.
    EXPECT_TRUE(closed.closed);
    EXPECT_FALSE(closed.any);
    EXPECT_EQ(s.waiting(), -1);
}

TEST(LineFraming, InterruptEndsABlockedReadButWritesGoOn)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    LineSocket s(fds[0]);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.interrupt();
    });
    QElapsedTimer t;
    t.start();
    const LineRead r = s.readLine(5000, 1024);
    other.join();
    EXPECT_TRUE(r.closed);
    // Well under the 5000 ms wait, so a read that merely timed out would fail here.
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_TRUE(s.writeLine("BYE"));
    char buf[8] = {};
    // Three letters plus the CR LF added by writeLine() make 5 bytes; the zeroed rest of buf ends
    // the string for the comparison.
    EXPECT_EQ(::read(fds[1], buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "BYE\r\n");
    ::close(fds[1]);
}

TEST(LoginParsing, Table)
{
    // Single blanks separate the words, so two in a row mean an empty password. A lone word after
    // the command counts as the password, not the user. The user is raised to upper case, even
    // beyond ASCII, and everything after the password is the workplace.
    struct Case {
        const char* line;
        const char* user;
        const char* password;
        const char* workplace;
    } cases[] = {
        {"HELLO emp Secret1 11", "EMP", "Secret1", "11"},
        {"hello emp Secret1", "EMP", "Secret1", ""},
        {"HELLO emp Secret1 my work place", "EMP", "Secret1", "my work place"},
        {"HELLO onlyname", "", "onlyname", ""},
        {"HELLO", "", "", ""},
        {"HELLO emp  11", "EMP", "", "11"},
        {"GetInfo emp pw", "EMP", "pw", ""},
        {"HELLO ürsula pw", "ÜRSULA", "pw", ""},
    };
    for (const Case& c : cases) {
        const LoginWords w = parseLoginWords(QString::fromUtf8(c.line));
        EXPECT_EQ(w.user, QString::fromUtf8(c.user)) << c.line;
        EXPECT_EQ(w.password, QString::fromUtf8(c.password)) << c.line;
        EXPECT_EQ(w.workplace, QString::fromUtf8(c.workplace)) << c.line;
    }
    // Cut to 255 characters after the command word.
    const LoginWords w = parseLoginWords("HELLO u p " + QString(300, 'w'));
    // The leading "u p " takes 4 of the 255 characters, which leaves room for 251 of the 300
    // letters.
    EXPECT_EQ(w.workplace.size(), 255 - 4);
}

TEST(LoginParsing, MaskedLinesHideThePassword)
{
    EXPECT_EQ(maskedLine("HELLO emp Secret1 11"), "HELLO EMP *** 11");
    EXPECT_EQ(maskedLine("HELLOP mail Secret7 MAIL"), "HELLOP MAIL *** MAIL");
    EXPECT_EQ(maskedLine("GETINFO emp Secret1"), "GETINFO EMP ***");
    // A lone word is masked because the parser takes it for the password; the empty user before it
    // leaves two blanks.
    EXPECT_EQ(maskedLine("HELLO Secret1"), "HELLO  ***");
    EXPECT_EQ(maskedLine("newpass NewSecret"), "newpass ***");
    EXPECT_EQ(maskedLine("STATUS FREE"), "STATUS FREE");
}
