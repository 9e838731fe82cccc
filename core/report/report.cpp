/*
 * Builds a report definition into pages of placed views and draws those pages on a painter, an
 * image or a PDF. PrepareReport runs a TfrEngine, which walks the bands, moves the datasets from
 * record to record and has each view compute its text. The expressions lead back into the report
 * through Calc, where names and functions are resolved; these read the page number, line and
 * visited records from the running engine through FEngine. The result replaces the previous pages
 * only when the whole run succeeds. Prepared pages point into the definition and therefore share
 * its ownership.
 */
#include "core/report/report.h"

#include "core/db/dataset.h"
#include "core/report/reportdataset.h"

#include <QDate>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTime>
#include <QWidget>

#include <cmath>

namespace qav {

namespace {

// A report that would need more is a definition fault (a band taller than its page
// repeating, say), not a document.
constexpr int kMaxPages = 20000;
// Limits how deeply variables may refer to one another, so that a circular definition ends in an
// error and not in a stack overflow.
constexpr int kMaxVariableDepth = 32;

// Names the place of an error for the message, for example: Report "Sales", band Detail. A band
// without a name is shown by its kind.
QString viewObject(const TfrDefinition& def, const TfrBand& band, const TfrView* view)
{
    QString s = def.Title.isEmpty() ? QStringLiteral("Report") : QStringLiteral("Report \"%1\"").arg(def.Title);
    s += QStringLiteral(", band ") + (band.Name.isEmpty() ? frBandKindName(band.Kind) : band.Name);
    if (view)
        s += QStringLiteral(", %1 \"%2\"").arg(view->Kind(), view->Name);
    return s;
}

} // namespace

// Builds the pages of one definition.
class TfrEngine : public TfrCalc {
public:
    TfrEngine(TfrReport& report, TfrPreparedReport& out) : R(report), Out(out) {}

    // Views evaluate their expressions through this interface, which hands them on to the report's
    // own parser.
    QVariant Calc(const QString& expression) override { return R.Calc(expression); }

    void Run()
    {
        const TfrDefinition& def = *R.FDefinition;
        for (const auto& page : def.Pages)
            RunPage(*page);
        // Happens only when the definition has no pages, because RunPage starts at least one page
        // for each.
        if (Out.Pages.empty()) {
            // An empty report still has its blank page, so that the preview shows something.
            TfrPage blank;
            Out.Pages.push_back({QSizeF(blank.Width, blank.Height), {}});
        }
    }

    // Read by ResolveName for PAGE# and LINE#. The page number runs on over all definition pages,
    // while Line starts again with each section.
    int PageNo = 0;
    int Line = 0;
    // The records of the data band being printed, for the aggregate functions.
    TDataSet* PassDataSet = nullptr;
    // One bookmark for each record visited in the current section, in print order. It is not
    // cleared between groups, so the aggregates run over the whole section.
    std::vector<TBookmark> PassRecords;

private:
    // One data band with the bands that belong to it. The pointers refer to bands owned by the
    // definition.
    struct Section {
        const TfrBand* Header = nullptr;
        std::vector<const TfrBand*> Groups;
        const TfrBand* Data = nullptr;
        const TfrBand* Footer = nullptr;
    };

    // Sorts the bands of one definition page first and prints afterwards, because the page
    // footer's height must be known before the first page starts.
    void RunPage(const TfrPage& page)
    {
        P = &page;
        Title = Header = Footer = nullptr;
        std::vector<Section> sections;
        Section cur;
        for (const auto& b : page.Bands) {
            switch (b->Kind) {
            case TfrBandKind::ReportTitle: Title = b.get(); break;
            case TfrBandKind::PageHeader: Header = b.get(); break;
            case TfrBandKind::PageFooter: Footer = b.get(); break;
            case TfrBandKind::MasterHeader: cur.Header = b.get(); break;
            case TfrBandKind::GroupHeader: cur.Groups.push_back(b.get()); break;
            // A data band closes its section: the header and group headers collected so far go
            // with it, and the next section starts empty. Groups keep their order, outermost
            // first.
            case TfrBandKind::MasterData:
                cur.Data = b.get();
                sections.push_back(cur);
                cur = Section();
                break;
            case TfrBandKind::MasterFooter:
                // A footer belongs to the data band before it. The first one counts; one that
                // comes before all data bands is ignored.
                if (!sections.empty() && !sections.back().Footer)
                    sections.back().Footer = b.get();
                break;
            }
        }
        StartPage(Title);
        for (const Section& s : sections)
            RunSection(s);
        FinishPage();
    }

    void RunSection(const Section& s)
    {
        // Placed before the dataset is set, so an aggregate in a header finds no records and gives
        // 0.
        if (s.Header)
            Place(*s.Header, true);
        TDataSet* ds = nullptr;
        if (!s.Data->DataSet.isEmpty()) {
            TfrDBDataSet* rds = R.FindDataSet(s.Data->DataSet);
            ds = rds ? rds->DataSet() : nullptr;
            if (!ds)
                throw EReportError(viewObject(*R.FDefinition, *s.Data, nullptr)
                                   + QStringLiteral(": dataset \"%1\" not found").arg(s.Data->DataSet));
        }
        PassDataSet = ds;
        PassRecords.clear();
        Line = 0;
        if (!ds) {
            Line = 1;
            Place(*s.Data, true);
        } else {
            if (!ds->Active())
                ds->Open();
            const TBookmark here = ds->GetBookmark();
            ds->DisableControls();
            // Puts the dataset back on its earlier record and enables the controls again, also
            // when an expression throws. Errors while moving are swallowed, since an exception
            // leaving a destructor during unwinding would end the program.
            struct Restore {
                TDataSet* ds;
                TBookmark b;
                ~Restore()
                {
                    try {
                        if (b && ds->BookmarkValid(b))
                            ds->GotoBookmark(b);
                    } catch (...) {
                    }
                    ds->EnableControls();
                }
            } restore{ds, here};
            std::vector<QString> groupValues(s.Groups.size());
            bool first = true;
            for (ds->First(); !ds->Eof(); ds->Next()) {
                // Recorded before the bands are placed, so an aggregate in a group header or data
                // band includes the current record.
                PassRecords.push_back(ds->GetBookmark());
                for (size_t g = 0; g < s.Groups.size(); ++g) {
                    QString v;
                    try {
                        v = frValueText(R.Calc(s.Groups[g]->Condition));
                    } catch (const EReportError& e) {
                        throw EReportError(viewObject(*R.FDefinition, *s.Groups[g], nullptr) + QStringLiteral(": ") + e.message());
                    }
                    // The first record needs its own test: the stored values start out empty, and
                    // a condition with empty text would otherwise look unchanged. With groups
                    // Region and City, going from North/B to South/B prints both headers although
                    // the city is the same.
                    if (first || v != groupValues[g]) {
                        // An outer group starting anew starts every inner one too.
                        for (size_t k = g; k < s.Groups.size(); ++k)
                            groupValues[k] = QString();
                        groupValues[g] = v;
                        Place(*s.Groups[g], true);
                        for (size_t k = g + 1; k < s.Groups.size(); ++k) {
                            groupValues[k] = frValueText(R.Calc(s.Groups[k]->Condition));
                            Place(*s.Groups[k], true);
                        }
                        // The inner groups are already done. Going on would print their headers a
                        // second time on the first record, where first is still true.
                        break;
                    }
                }
                first = false;
                ++Line;
                Place(*s.Data, true);
            }
        }
        // The visited records are still listed at this point, which is what lets a footer show
        // totals.
        if (s.Footer)
            Place(*s.Footer, true);
        // Without this the header of the next section would compute its aggregates over the
        // records of this one.
        PassDataSet = nullptr;
        PassRecords.clear();
    }

    // The report title comes first on its page, above the page header.
    void StartPage(const TfrBand* title = nullptr)
    {
        // Checked before the page is added, so the list never grows beyond the limit.
        if (int(Out.Pages.size()) >= kMaxPages)
            throw EReportError(QStringLiteral("Report \"%1\": more than %2 pages").arg(R.Title()).arg(kMaxPages));
        ++PageNo;
        Out.Pages.push_back({QSizeF(P->Width, P->Height), {}});
        Y = P->Top;
        // The lowest point for bands that may break. With a height of 1123, a bottom margin of 40
        // and a footer of 30 it is 1053.
        Limit = P->Height - P->Bottom - (Footer ? Footer->Height : 0);
        // Title and page header are placed without breaking; a break here would call StartPage
        // again from inside itself.
        if (title)
            Place(*title, false);
        if (Header)
            Place(*Header, false);
        // The title is content: a band that does not fit below it goes to the next page.
        OnPage = title ? 1 : 0;
    }

    void FinishPage()
    {
        if (Footer) {
            // Moves the footer down to the bottom margin, however little the page holds.
            Y = std::max(Y, P->Height - P->Bottom - Footer->Height);
            Place(*Footer, false);
        }
    }

    // Computes the texts, settles the height, breaks the page if needed and then adds the views.
    // The texts come first because stretching views get their height from them. With mayBreak
    // false the band stays on the current page and is not counted in OnPage.
    void Place(const TfrBand& band, bool mayBreak)
    {
        std::vector<QString> texts(band.Views.size());
        double h = band.Height;
        for (size_t i = 0; i < band.Views.size(); ++i) {
            const TfrView* v = band.Views[i].get();
            try {
                texts[i] = v->Evaluate(*this);
            } catch (const EReportError& e) {
                throw EReportError(viewObject(*R.FDefinition, band, v) + QStringLiteral(": ") + e.message());
            }
            // A view at top 2 that needs 30 raises a band of height 20 to 32.
            if (v->Stretches())
                h = std::max(h, v->Bounds.top() + v->NeededHeight(texts[i]));
        }
        // Breaks only when the page already holds content. A band taller than a whole page would
        // otherwise move on to a new page each time and never be printed.
        if (mayBreak && OnPage > 0 && Y + h > Limit) {
            FinishPage();
            StartPage();
        }
        // A band taller than the room left is cut at the page's end.
        const double room = std::max(0.0, (mayBreak ? Limit : P->Height - P->Bottom) - Y);
        h = std::min(h, room);
        TfrPreparedPage& page = Out.Pages.back();
        for (size_t i = 0; i < band.Views.size(); ++i) {
            const TfrView* v = band.Views[i].get();
            const double vh = v->Stretches() ? v->NeededHeight(texts[i]) : v->Bounds.height();
            QRectF r(P->Left + v->Bounds.left(), Y + v->Bounds.top(), v->Bounds.width(), vh);
            // Clips the view to the band. With Y 100 and height 20, a view from 115 to 125 ends at
            // 120; one starting at 125 gets a negative height and is skipped.
            r.setBottom(std::min(r.bottom(), Y + h));
            if (r.height() <= 0)
                continue;
            page.Views.push_back({v, r, texts[i]});
        }
        Y += h;
        if (mayBreak)
            ++OnPage;
    }

    TfrReport& R;
    TfrPreparedReport& Out;
    const TfrPage* P = nullptr;
    const TfrBand *Title = nullptr, *Header = nullptr, *Footer = nullptr;
    // Y is the top of the next band and Limit the lowest point for breaking bands, both in page
    // coordinates.
    double Y = 0, Limit = 0;
    // Content bands on the current page; zero means that a break would gain nothing.
    int OnPage = 0;
};

// ---- prepared pages -----------------------------------------------------------------

void TfrPreparedReport::DrawPage(QPainter& p, int index) const
{
    if (index < 0 || index >= PageCount())
        return;
    // Keeps the render hints set here from leaking into the caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    for (const TfrPlacedView& v : Pages[size_t(index)].Views)
        v.View->Draw(p, v.Rect, v.Text);
    p.restore();
}

QImage TfrPreparedReport::PageImage(int index, double scale) const
{
    if (index < 0 || index >= PageCount())
        return QImage();
    const QSizeF s = Pages[size_t(index)].Size * scale;
    // At least one pixel each way, because a QImage with a zero side is null and cannot be painted
    // on.
    QImage img(std::max(1, int(std::lround(s.width()))), std::max(1, int(std::lround(s.height()))), QImage::Format_RGB32);
    // 96 dots per inch are about 3780 per metre (96 / 0.0254), so the image keeps its physical
    // size at each scale.
    img.setDotsPerMeterX(int(std::lround(3780 * scale)));
    img.setDotsPerMeterY(int(std::lround(3780 * scale)));
    img.fill(Qt::white);
    QPainter p(&img);
    p.scale(scale, scale);
    DrawPage(p, index);
    return img;
}

void TfrPreparedReport::ExportToPdf(const QString& fileName, const QString& title) const
{
    {
        // Opened first for the error text of the file system. This already creates or empties the
        // file, and the block closes it before the PDF writer opens it.
        QFile probe(fileName);
        if (!probe.open(QIODevice::WriteOnly))
            throw EReportError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, probe.errorString()));
    }
    QPdfWriter w(fileName);
    // At 96 dots per inch one painter unit equals one page unit, so DrawPage needs no scaling.
    w.setResolution(96);
    w.setTitle(title);
    w.setCreator(QStringLiteral("QAV"));
    auto pageSize = [](const QSizeF& px) {
        // Converts 1/96 inch to points: 794 becomes 595.5. ExactMatch keeps Qt from replacing the
        // size with a similar standard one.
        return QPageSize(QSizeF(px.width() * 72.0 / 96.0, px.height() * 72.0 / 96.0), QPageSize::Point, QString(),
                         QPageSize::ExactMatch);
    };
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first page begins together with the painter, so its size has to be set before that.
    if (!Pages.empty())
        w.setPageSize(pageSize(Pages.front().Size));
    QPainter p;
    if (!p.begin(&w))
        throw EReportError(QStringLiteral("Cannot write \"%1\"").arg(fileName));
    for (int i = 0; i < PageCount(); ++i) {
        if (i > 0) {
            // A new size takes effect with the next page, hence before newPage.
            w.setPageSize(pageSize(Pages[size_t(i)].Size));
            w.newPage();
        }
        DrawPage(p, i);
    }
    p.end();
}

// ---- the report ---------------------------------------------------------------------

std::function<void(QWidget*)> TfrReport::ShowWindow = [](QWidget* w) { w->show(); };

// The definition is created here and never left null, as Title() and Definition() dereference it
// without a test.
TfrReport::TfrReport(QObject* owner) : QObject(owner), FDefinition(std::make_shared<TfrDefinition>()) {}

TfrReport::~TfrReport() = default;

void TfrReport::SetTitle(const QString& title)
{
    FDefinition->Title = title;
}

void TfrReport::LoadFromText(const QString& text)
{
    FDefinition = TfrDefinition::Parse(text);
}

void TfrReport::LoadFromStream(const QByteArray& data)
{
    LoadFromText(QString::fromUtf8(data));
}

QByteArray TfrReport::SaveToStream() const
{
    return DefinitionText().toUtf8();
}

QString TfrReport::DefinitionText() const
{
    return FDefinition->ToText();
}

void TfrReport::Clear()
{
    // A new object, not an emptied one: prepared pages held elsewhere may still point into the old
    // definition.
    FDefinition = std::make_shared<TfrDefinition>();
    FPrepared.reset();
}

void TfrReport::AddDataSet(TfrDBDataSet* ds)
{
    // Held by QPointer and not owned: the entry turns null when the dataset is destroyed, which is
    // why the lookups test it.
    if (ds)
        FDataSets.emplace_back(ds);
}

// Tries the exact name first, among the added datasets and then the owner's, and after that the
// name with an underscore in front, so "Orders" also finds "_Orders".
TfrDBDataSet* TfrReport::FindDataSet(const QString& name) const
{
    for (const auto& d : FDataSets)
        if (d && d->Name().compare(name, Qt::CaseInsensitive) == 0)
            return d.data();
    QObject* owner = parent();
    if (TfrDBDataSet* d = TfrDBDataSet::Find(owner, name))
        return d;
    if (!name.startsWith(u'_'))
        if (TfrDBDataSet* d = TfrDBDataSet::Find(owner, u'_' + name))
            return d;
    for (const auto& d : FDataSets)
        if (d && d->Name().compare(u'_' + name, Qt::CaseInsensitive) == 0)
            return d.data();
    return nullptr;
}

bool frMatchesPattern(const QString& name, const QString& pattern)
{
    // Escaping first makes the other characters literal; the escaped star then becomes "any text".
    // "DM.*" matches "dm.Orders" but not "DMX.Orders", since the whole name has to match.
    QString re = QRegularExpression::escape(pattern);
    re.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
    return QRegularExpression(QRegularExpression::anchoredPattern(re), QRegularExpression::CaseInsensitiveOption)
        .match(name)
        .hasMatch();
}

QStringList TfrReport::OfferedDataSets() const
{
    QStringList out;
    auto offer = [&](TfrDBDataSet* d) {
        // A dataset may be both a child of the owner and added by hand; it is listed once.
        if (!d || out.contains(d->Name()))
            return;
        // Without a parent the owner part is empty, giving ".Orders", which "*.Orders" matches and
        // "DM.*" does not.
        const QString owner = d->parent() ? d->parent()->objectName() : QString();
        for (const QString& pat : DisabledDataSets)
            if (frMatchesPattern(owner + u'.' + d->Name(), pat))
                return;
        out << d->Name();
    };
    if (parent())
        for (QObject* c : parent()->children())
            offer(qobject_cast<TfrDBDataSet*>(c));
    for (const auto& d : FDataSets)
        offer(d.data());
    return out;
}

QVariant TfrReport::ResolveName(const QString& name)
{
    const qsizetype dot = name.indexOf(u'.');
    // When no dataset bears the part before the dot, the full name goes on to the variables and
    // OnGetValue below.
    if (dot > 0) {
        if (TfrDBDataSet* rds = FindDataSet(name.left(dot))) {
            QString field = name.mid(dot + 1);
            if (field.size() >= 2 && field.startsWith(u'"') && field.endsWith(u'"'))
                field = field.mid(1, field.size() - 2);
            TDataSet* ds = rds->DataSet();
            if (!ds)
                throw EReportError(QStringLiteral("dataset \"%1\" is gone").arg(rds->Name()));
            TField* f = ds->FindField(field);
            if (!f)
                throw EReportError(QStringLiteral("dataset \"%1\" has no field \"%2\"").arg(rds->Name(), field));
            // A closed or empty dataset gives null, whereas an unknown field is an error even
            // then.
            return ds->Active() && !ds->IsEmpty() ? f->Value() : QVariant();
        }
    }
    const QString up = name.toUpper();
    // Outside PrepareReport there is no engine, and page and line read as 0.
    if (up == u"PAGE#")
        return FEngine ? FEngine->PageNo : 0;
    if (up == u"LINE#")
        return FEngine ? FEngine->Line : 0;
    if (up == u"DATE")
        return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    if (up == u"TIME")
        return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    QVariant value;
    for (const TfrVariable& v : FDefinition->Variables)
        if (v.Name.compare(name, Qt::CaseInsensitive) == 0) {
            // Counts nested variable evaluations per thread, not per variable, so two variables
            // that refer to each other are caught as well. The Down object also counts back when
            // Calc throws.
            static thread_local int depth = 0;
            if (depth >= kMaxVariableDepth)
                throw EReportError(QStringLiteral("variable \"%1\" refers to itself").arg(v.Name));
            ++depth;
            struct Down { ~Down() { --depth; } } down;
            value = Calc(v.Expression);
            break;
        }
    if (OnGetValue)
        OnGetValue(name, value);
    return value;
}

// Arguments arrive as expression texts and are evaluated here when needed. That is what lets an
// aggregate compute the same argument anew for each record.
bool TfrReport::CallFunction(const QString& name, const QStringList& args, QVariant& value)
{
    const QString up = name.toUpper();
    auto arg = [&](int i) -> QVariant {
        if (i >= args.size())
            throw EReportError(QStringLiteral("%1 needs %2 argument(s)").arg(name).arg(i + 1));
        return Calc(args[i]);
    };
    if (up == u"UPPERCASE") { value = frValueText(arg(0)).toUpper(); return true; }
    if (up == u"LOWERCASE") { value = frValueText(arg(0)).toLower(); return true; }
    if (up == u"STR") { value = frValueText(arg(0)); return true; }
    if (up == u"SUM" || up == u"COUNT" || up == u"AVG" || up == u"MIN" || up == u"MAX") {
        // Over the records of the data band printed so far.
        TfrEngine* e = FEngine;
        if (up == u"COUNT") {
            // Needs no argument and does not move the dataset.
            value = e ? qint64(e->PassRecords.size()) : qint64(0);
            return true;
        }
        if (args.isEmpty())
            throw EReportError(QStringLiteral("%1 needs 1 argument(s)").arg(name));
        double sum = 0, mn = 0, mx = 0;
        qint64 n = 0;
        if (e && e->PassDataSet) {
            TDataSet* ds = e->PassDataSet;
            // The loop takes the dataset away from the record being printed, so its place is kept
            // and restored afterwards. Each call walks the records again: a running SUM over 1000
            // lines evaluates its argument 500500 times.
            const TBookmark here = ds->GetBookmark();
            for (TBookmark b : e->PassRecords) {
                ds->GotoBookmark(b);
                double d = 0;
                const QVariant v = Calc(args[0]);
                if (!frValueNumber(v, d))
                    throw EReportError(QStringLiteral("%1: \"%2\" is not a number").arg(name, frValueText(v)));
                sum += d;
                // The first value sets both bounds. Starting from 0 would make the minimum of 5
                // and 8 come out as 0.
                mn = n ? std::min(mn, d) : d;
                mx = n ? std::max(mx, d) : d;
                ++n;
            }
            if (here)
                ds->GotoBookmark(here);
        }
        const double r = up == u"SUM" ? sum : up == u"AVG" ? (n ? sum / double(n) : 0) : up == u"MIN" ? mn : mx;
        // Whole results become integers, so 6.0 prints as 6 while 2.5 stays a fraction. Below 9e15
        // a double still holds whole numbers exactly.
        value = (std::floor(r) == r && std::fabs(r) < 9e15) ? QVariant(qint64(r)) : QVariant(r);
        return true;
    }
    // False tells the evaluator that the function is unknown.
    if (!OnUserFunction)
        return false;
    // The handler gets the argument texts unevaluated; missing ones are empty strings.
    OnUserFunction(name, args.value(0), args.value(1), args.value(2), value);
    return true;
}

// The callbacks lead back into ResolveName and CallFunction, which call Calc again for variables
// and arguments, so evaluation is recursive.
QVariant TfrReport::Calc(const QString& expression)
{
    TfrExprContext ctx;
    ctx.Name = [this](const QString& n) { return ResolveName(n); };
    ctx.Function = [this](const QString& n, const QStringList& a, QVariant& v) { return CallFunction(n, a, v); };
    return frEvaluate(expression, ctx);
}

void TfrReport::PrepareReport()
{
    auto out = std::make_shared<TfrPreparedReport>();
    // Keeps the definition alive for the raw view pointers in the pages, even after the report
    // loads another one.
    out->Definition = FDefinition;
    TfrEngine engine(*this, *out);
    FEngine = &engine;
    // The engine lives on this stack frame. The guard is declared after it and so runs before it
    // is destroyed, also when Run throws.
    struct Clear {
        TfrReport* r;
        ~Clear() { r->FEngine = nullptr; }
    } clear{this};
    engine.Run();
    // Reached only on success; after an error the earlier pages remain.
    FPrepared = std::move(out);
}

void TfrReport::ExportToPdf(const QString& fileName)
{
    // Builds only when there are no pages yet, unlike ShowReport, which builds them on each call.
    if (!FPrepared)
        PrepareReport();
    FPrepared->ExportToPdf(fileName, Title());
}

void TfrReport::ShowReport()
{
    PrepareReport();
    ShowPreparedReport();
}

} // namespace qav
