// Opening a module form of 300 standard controls (RunModule to the form's first paint,
// offscreen) against Qt's QUiLoader loading the same 300 controls, at the same places and
// sizes, from a .ui file and showing them to their first paint. Each peer runs as often as
// ours; the medians and the ratio are printed beside the goal (within 2x of QUiLoader).
//
//   build/bench/moduleform/bench_moduleform [runs=15] [ours|peer]
// A third argument runs one side alone, for a profiler.
#include "bench/median.h"
#include "components/stdwrappers.h"
#include "script/builtin.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"
#include "script/templateform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUiLoader>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace qav;

namespace {

constexpr int kControls = 300;
constexpr int kColumns = 12;
constexpr int kCellW = 150, kCellH = 34;
constexpr int kCtlW = 140, kCtlH = 28;

// One kind of control: its module type, the Qt class the .ui file names, and the text
// property both set.
struct Kind {
    int type;
    const char* uiClass;
    const char* ourText; // header key, or nullptr
    const char* uiText;  // .ui property, or nullptr
};
const Kind kKinds[] = {
    {1, "QLineEdit", "Text", "text"},       {3, "QLabel", "Caption", "text"},
    {5, "QPushButton", "Caption", "text"},  {6, "QComboBox", nullptr, nullptr},
    {7, "QCheckBox", "Caption", "text"},    {8, "QListWidget", nullptr, nullptr},
    {10, "QDateTimeEdit", nullptr, nullptr}, {19, "QDoubleSpinBox", nullptr, nullptr},
    {20, "QGroupBox", "Caption", "title"},  {25, "QRadioButton", "Caption", "text"},
    {37, "QProgressBar", nullptr, nullptr}, {2, "QPlainTextEdit", nullptr, nullptr},
    {12, "QFrame", nullptr, nullptr},
};
constexpr int kKindCount = int(sizeof(kKinds) / sizeof(kKinds[0]));

QRect cell(int i) { return QRect((i % kColumns) * kCellW + 4, (i / kColumns) * kCellH + 4, kCtlW, kCtlH); }
QSize formSize() { return QSize(kColumns * kCellW + 8, ((kControls + kColumns - 1) / kColumns) * kCellH + 8); }

QString moduleHeader()
{
    QString h;
    for (int i = 0; i < kControls; ++i) {
        const Kind& k = kKinds[i % kKindCount];
        const QRect r = cell(i);
        h += QStringLiteral("[C%1]\r\nTYPE=%2\r\nLeft=%3\r\nTop=%4\r\nWidth=%5\r\nHeight=%6\r\n")
                 .arg(i).arg(k.type).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        if (k.ourText)
            h += QStringLiteral("%1=Item %2\r\n").arg(QLatin1String(k.ourText)).arg(i);
    }
    return h;
}

QByteArray uiFile()
{
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>Form</class>\n"
                   " <widget class=\"QWidget\" name=\"Form\">\n";
    auto rect = [](const QRect& r) {
        return QStringLiteral("   <property name=\"geometry\"><rect><x>%1</x><y>%2</y><width>%3</width><height>%4</height></rect></property>\n")
            .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toUtf8();
    };
    x += rect(QRect(QPoint(0, 0), formSize()));
    for (int i = 0; i < kControls; ++i) {
        const Kind& k = kKinds[i % kKindCount];
        x += QStringLiteral("  <widget class=\"%1\" name=\"C%2\">\n").arg(QLatin1String(k.uiClass)).arg(i).toUtf8();
        x += rect(cell(i));
        if (k.uiText)
            x += QStringLiteral("   <property name=\"%1\"><string>Item %2</string></property>\n")
                     .arg(QLatin1String(k.uiText)).arg(i).toUtf8();
        x += "  </widget>\n";
    }
    x += " </widget>\n <resources/>\n <connections/>\n</ui>\n";
    return x;
}

// The module source of the one benchmark module.
class BenchSource : public IModuleSource {
public:
    QString Text;
    QString GetModuleText(int id) override
    {
        if (id != 1)
            throw EModuleError(QStringLiteral("Unknown Module"));
        return Text;
    }
    bool GetModulePCode(int, QByteArray&) override { return false; }
    int GetModuleId(const QString&) override { throw EModuleError(QStringLiteral("Unknown Module")); }
    void SaveModuleText(int, const QString&) override {}
};

// Waits (bounded) until the window has been painted once.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) : FWindow(w) { w->installEventFilter(this); }
    bool Wait()
    {
        for (int i = 0; i < 100000 && !FPainted; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return FPainted;
    }
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == FWindow && e->type() == QEvent::Paint)
            FPainted = true;
        return false;
    }
private:
    QWidget* FWindow;
    bool FPainted = false;
};

// Times open(): what it opens is painted before the clock stops and freed after.
double timedOpen(const std::function<QWidget*()>& open, int& childCount)
{
    QElapsedTimer t;
    t.start();
    QWidget* w = open();
    w->resize(formSize());
    PaintWatch watch(w);
    w->show();
    const bool painted = watch.Wait();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!painted)
        std::fprintf(stderr, "no paint\n");
    childCount = int(w->findChildren<QWidget*>().size());
    delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    RegisterStandardBuiltins();
    RegisterStandardComponents();
    BenchSource src;
    const QString header = moduleHeader();
    src.Text = QString::number(header.size() + 1) + QStringLiteral("\r\n") + header +
               QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n");
    TScriptRuntime rt;
    rt.Source = &src;

    QTemporaryDir dir;
    const QString uiPath = dir.filePath(QStringLiteral("form.ui"));
    {
        QFile f(uiPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(uiFile()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(uiPath));
            return 1;
        }
    }

    auto ours = [&]() -> QWidget* {
        auto* form = new TTemplateForm(rt);
        auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
        a->Add(new TQAVVar(ScriptValue(QStringLiteral("1")), QStringLiteral("ModuleId")));
        form->RunModule(a, nullptr);
        return form;
    };
    QUiLoader loader;
    auto peer = [&]() -> QWidget* {
        QFile f(uiPath);
        f.open(QIODevice::ReadOnly);
        QWidget* w = loader.load(&f);
        if (!w)
            std::fprintf(stderr, "QUiLoader: %s\n", qPrintable(loader.errorString()));
        return w;
    };

    // One untimed round each: fonts, styles and plugins are loaded before the clock runs.
    int oursChildren = 0, peerChildren = 0;
    timedOpen(ours, oursChildren);
    timedOpen(peer, peerChildren);
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        if (only != QLatin1String("peer"))
            a.push_back(timedOpen(ours, oursChildren));
        if (only != QLatin1String("ours"))
            b.push_back(timedOpen(peer, peerChildren));
    }
    if (!only.isEmpty()) {
        std::printf("%s alone: %.2f ms median of %d runs\n", qPrintable(only), bench::median(only == QLatin1String("peer") ? b : a), runs);
        return 0;
    }
    const double ma = bench::median(a), mb = bench::median(b);
    std::printf("module form of %d standard controls, open to first paint (%s), %d runs each\n", kControls,
                qPrintable(QGuiApplication::platformName()), runs);
    std::printf("  RunModule              %9.2f ms median  (%d widgets)\n", ma, oursChildren);
    std::printf("  QUiLoader (.ui file)   %9.2f ms median  (%d widgets)\n", mb, peerChildren);
    std::printf("  ratio %.2fx            goal: within 2x of QUiLoader -> %s\n", ma / mb, ma <= 2 * mb ? "met" : "NOT met");
    return 0;
}
