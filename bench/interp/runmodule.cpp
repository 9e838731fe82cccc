// qav_runmodule FILE [FUNCTION]: runs a module text from a file and prints RESULT.
#include "core/errorbox.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {
// Runs one function of a script module and reports through streams and exit code. main reads the
// file, puts a first line before a bare program, and gives the text to the interpreter through a
// source that holds a single module. Script prints and the result go to stdout, messages and
// errors to stderr; the exit code is 2 for a missing argument or unreadable file, 1 for an
// exception.
class FileSource : public qav::IModuleSource {
public:
    QString Text;
    QString GetModuleText(int id) override
    {
        if (id != 1)
            throw qav::EModuleError(QStringLiteral("Unknown Module"));
        return Text;
    }
    bool GetModulePCode(int, QByteArray&) override { return false; }
    int GetModuleId(const QString&) override { throw qav::EModuleError(QStringLiteral("Unknown Module")); }
    void SaveModuleText(int, const QString&) override {}
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qav_runmodule FILE [FUNCTION]\n");
        return 2;
    }
    QFile f(QString::fromLocal8Bit(argv[1]));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    qav::setMessagePresenter([](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
    FileSource src;
    src.Text = QString::fromUtf8(f.readAll());
    // The first line holds the header's length plus one, so a program with no header gets 0 + 1 =
    // 1. The size test keeps at(0) off an empty text, which gets the prefix too.
    if (!src.Text.startsWith(QLatin1Char('=')) && !(src.Text.size() > 0 && src.Text.at(0).isDigit()))
        src.Text = QStringLiteral("1\r\n") + src.Text; // a bare program part
    qav::TScriptRuntime rt;
    rt.Source = &src;
    rt.Print = [](const QString& t) { std::printf("%s\n", qPrintable(t)); };
    qav::TInterpretator in(rt);
    // Has to be the id FileSource answers to; with another one GetModuleText throws.
    in.ModuleId = 1;
    try {
        std::unique_ptr<qav::TQAVVar> r(in.CallFunction(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("MAIN"), -1, nullptr));
        std::printf("%s\n", qPrintable(r->Value().toString()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), qPrintable(rt.CallStackText));
        return 1;
    }
    return 0;
}
