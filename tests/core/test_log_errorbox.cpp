/*
 * Checks a log writer through the lines it leaves on disk, and an error window through a presenter
 * callback that runs in place of the usual modal wait. One log test reads the file while the
 * writer still has it open, so it depends on lines being flushed at once. ShowErrorBox reuses one
 * shared window, and the checks on its state run mostly inside the callback. Presenters capture
 * locals by reference, so the earlier one has to be restored before the test returns.
 */
#include "core/errorbox.h"
#include "core/logwriter.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <vector>

using namespace qav;

namespace {

QStringList lines(const QString& fileName)
{
    QFile f(fileName);
    f.open(QIODevice::ReadOnly);
    // A file ending in a line feed yields one empty last element, so four lines count as five.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

} // namespace

TEST(LogWriter, ShortTextsAsTheyStandLongerOnesStamped)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("logs/client.log"); // the folder is made
    {
        TLogWriter log(name);
        // Three characters or fewer are written as given; from four on, the text gets a date, a
        // time and a final full stop.
        WriteLogLine(log, "abc");
        WriteLogLine(log, "abcd");
        WriteLogLine(log, "");
        WriteLogLine(log, QString::fromUtf8("Ошибка в модуле 5"));
        EXPECT_EQ(lines(name).size(), 5); // flushed at once
    }
    {
        TLogWriter again(name); // appends
        WriteLogLine(again, "end");
    }
    const QStringList l = lines(name);
    ASSERT_EQ(l.size(), 6);
    EXPECT_EQ(l[0], "abc");
    const QRegularExpression stamp(QString::fromUtf8("^\\d\\d\\.\\d\\d\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d (.*)\\.$"));
    auto m = stamp.match(l[1]);
    ASSERT_TRUE(m.hasMatch()) << qPrintable(l[1]);
    EXPECT_EQ(m.captured(1), "abcd");
    EXPECT_EQ(l[2], "");
    m = stamp.match(l[3]);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(1), QString::fromUtf8("Ошибка в модуле 5"));
    EXPECT_EQ(l[4], "end");
    EXPECT_EQ(l[5], "");
}

TEST(LogWriter, LinesFromManyThreadsStayWhole)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("t.log");
    {
        TLogWriter log(name);
        std::vector<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads.push_back(QThread::create([&log, t] {
                for (int i = 0; i < 200; ++i)
                    WriteLogLine(log, QStringLiteral("thread %1 line %2").arg(t).arg(i));
            }));
            threads.back()->start();
        }
        for (QThread* th : threads) {
            // The writers must finish before log goes out of scope, and a QThread must not be
            // deleted while it runs.
            th->wait();
            delete th;
        }
    }
    const QStringList l = lines(name);
    // 4 threads times 200 lines is 800, plus the empty element after the last line feed. Order
    // between threads is left open, but two mixed lines would fail the pattern.
    ASSERT_EQ(l.size(), 801);
    const QRegularExpression whole("^\\S+ \\S+ thread \\d line \\d+\\.$");
    for (int i = 0; i < 800; ++i)
        EXPECT_TRUE(whole.match(l[i]).hasMatch()) << qPrintable(l[i]);
}

TEST(LogWriter, FailuresRaise)
{
    EXPECT_THROW(TLogWriter("/proc/no/such/dir/x.log"), EInOutError);
    // /dev/full opens normally and refuses writes for lack of space, so the call can raise only if
    // it flushes the line itself.
    if (QFile::exists("/dev/full")) {
        TLogWriter full("/dev/full");
        EXPECT_THROW(WriteLogLine(full, "does not fit"), EInOutError);
    }
}

TEST(ErrorBox, ShowsCollapsedThenExpandsOnDemand)
{
    int shown = 0;
    auto old = TEMessageBox::SetPresenter([&](TEMessageBox& box) {
        ++shown;
        EXPECT_EQ(box.windowTitle(), "Title");
        EXPECT_EQ(box.MessageWindow->toPlainText(), "Division by zero");
        EXPECT_EQ(box.CallStackWindow->toPlainText(), QString::fromUtf8("Нет информации"));
        EXPECT_FALSE(box.Expanded());
        EXPECT_EQ(box.height(), 154);
        EXPECT_EQ(box.BitBtn1->text(), QString::fromUtf8("Дополнительно"));
        box.BitBtn1->click();
        EXPECT_TRUE(box.Expanded());
        EXPECT_EQ(box.height(), 400);
        // isVisibleTo asks whether the pane would show if the box did, which works without the box
        // being on screen.
        EXPECT_TRUE(box.CallStackWindow->isVisibleTo(&box));
        box.BitBtn1->click();
        EXPECT_EQ(box.height(), 154);
        // Leaves the window expanded, so the second showing proves that ShowErrorBox collapses it
        // again.
        box.BitBtn1->click();
    });
    ShowErrorBox("Division by zero", "Title", "");
    TEMessageBox* box = TEMessageBox::Instance();
    EXPECT_TRUE(box->Expanded());

    // The same window again: collapsed at first, with the stack this time.
    TEMessageBox::SetPresenter([&](TEMessageBox& b) {
        ++shown;
        EXPECT_EQ(&b, box);
        EXPECT_FALSE(b.Expanded());
        EXPECT_EQ(b.CallStackWindow->toPlainText(), "MAIN line 3\nF line 9");
        EXPECT_TRUE(b.MessageWindow->isReadOnly());
        EXPECT_TRUE(b.CallStackWindow->isReadOnly());
    });
    ShowErrorBox("x", "y", "MAIN line 3\nF line 9");
    EXPECT_EQ(shown, 2);
    TEMessageBox::SetPresenter(old);
}

TEST(ErrorBox, CreatedWithItsCaptionAndCloseButtonCloses)
{
    TEMessageBox box;
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Ошибка интерпретатора"));
    EXPECT_TRUE(box.MessageWindow->toPlainText().isEmpty());
    EXPECT_EQ(box.height(), 154);
    EXPECT_EQ(box.BitBtn2->text(), QString::fromUtf8("Закрыть"));
    box.show();
    EXPECT_TRUE(box.isVisible());
    box.BitBtn2->click();
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Rejected);
}

TEST(ErrorBox, MessagesGoThroughThePresenter)
{
    QStringList got;
    auto old = setMessagePresenter([&](const QString& t) { got << t; });
    ShowMessage("hello");
    setMessagePresenter(old);
    EXPECT_EQ(got, QStringList({"hello"}));
    // No check follows: a call that waited for a user would hang the test here.
    ShowMessage("to the log on the offscreen platform, without blocking");
}
