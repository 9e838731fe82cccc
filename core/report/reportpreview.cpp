/*
 * Paints built report pages and lets a report's definition be edited as text. One page widget
 * holds a share of a prepared report and draws a single page of it; both windows embed that widget
 * and hand it the report, page and zoom. The designer's Save and Preview first push the editor
 * text into the report through Apply, so they act on what is typed. Errors from exporting,
 * loading, saving and previewing are caught here and passed to ApplicationException.
 */
#include "core/report/reportpreview.h"

#include "core/datamodule.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

namespace qav {

// ---- one page ---------------------------------------------------------------------------

TfrPageWidget::TfrPageWidget(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
}

void TfrPageWidget::SetReport(std::shared_ptr<const TfrPreparedReport> report)
{
    FReport = std::move(report);
    // The old index could lie past the new report's last page, and sizeHint and paintEvent index
    // Pages with it. The zoom is kept.
    FPage = 0;
    updateGeometry();
    // Both windows put this widget into a scroll area that does not resize its content, so each
    // change of report, page or zoom must set the size here for the scroll bars to follow.
    resize(sizeHint());
    update();
}

void TfrPageWidget::SetPage(int index)
{
    // An index out of range is ignored and the current page stays, which keeps FPage valid for
    // Pages.
    if (!FReport || index < 0 || index >= FReport->PageCount())
        return;
    FPage = index;
    updateGeometry();
    resize(sizeHint());
    update();
}

void TfrPageWidget::SetZoom(double zoom)
{
    // The lower bound keeps the scale above zero; the upper one limits how large the widget grows.
    FZoom = std::clamp(zoom, 0.1, 8.0);
    updateGeometry();
    resize(sizeHint());
    update();
}

QSize TfrPageWidget::sizeHint() const
{
    // The page with a margin of grey around it.
    if (!FReport || FReport->PageCount() == 0)
        return QSize(200, 200);
    const QSizeF s = FReport->Pages[size_t(FPage)].Size * FZoom;
    // The 24 is twice the 12-pixel margin that paintEvent leaves, so the two must change together.
    // Rounding up keeps a partial last pixel: a width of 446.6 gives 447 + 24 = 471.
    return QSize(int(std::ceil(s.width())) + 24, int(std::ceil(s.height())) + 24);
}

void TfrPageWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Filled before the test below, so that a widget without pages still shows plain grey.
    p.fillRect(rect(), QColor(128, 128, 128));
    if (!FReport || FReport->PageCount() == 0)
        return;
    const QSizeF s = FReport->Pages[size_t(FPage)].Size * FZoom;
    const QRectF page(12, 12, s.width(), s.height());
    // The shadow goes first; the white page then covers all of it but a strip of 3 pixels at the
    // right and bottom.
    p.fillRect(page.translated(3, 3), QColor(64, 64, 64));
    p.fillRect(page, Qt::white);
    // Moving before scaling keeps the margin at 12 pixels at any zoom, and DrawPage works in page
    // units: at zoom 2 the page point 10 lands at 12 + 20 = 32.
    p.translate(page.topLeft());
    p.scale(FZoom, FZoom);
    // Set after the transform, so the rectangle is in page units too; drawing that runs over the
    // page's edge does not reach the margin.
    p.setClipRect(QRectF(QPointF(0, 0), FReport->Pages[size_t(FPage)].Size));
    FReport->DrawPage(p, FPage);
}

// ---- preview window ---------------------------------------------------------------------

std::function<QString(QWidget*, const QString&)> TfrPreviewForm::AskPdfFileName = [](QWidget* parent,
                                                                                       const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранить как PDF"), suggested,
                                        QStringLiteral("PDF (*.pdf)"));
};

TfrPreviewForm::TfrPreviewForm(std::shared_ptr<const TfrPreparedReport> report, const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window), FReport(std::move(report)), FTitle(title)
{
    setWindowTitle(title.isEmpty() ? QStringLiteral("Предварительный просмотр")
                                   : QStringLiteral("Предварительный просмотр: ") + title);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(6, 4, 6, 4);
    // Each call appends to the bar, so the order of the calls is the order on screen, with the
    // label and the zoom box added between them.
    auto button = [&](const QString& text, const QString& tip) {
        auto* b = new QPushButton(text, bar);
        b->setToolTip(tip);
        h->addWidget(b);
        return b;
    };
    QPushButton* first = button(QStringLiteral("|<"), QStringLiteral("Первая страница"));
    QPushButton* prev = button(QStringLiteral("<"), QStringLiteral("Предыдущая страница"));
    FPageLabel = new QLabel(bar);
    FPageLabel->setMinimumWidth(130);
    FPageLabel->setAlignment(Qt::AlignCenter);
    h->addWidget(FPageLabel);
    QPushButton* next = button(QStringLiteral(">"), QStringLiteral("Следующая страница"));
    QPushButton* last = button(QStringLiteral(">|"), QStringLiteral("Последняя страница"));
    FZoom = new QComboBox(bar);
    for (int z : {50, 75, 100, 150, 200})
        FZoom->addItem(QStringLiteral("%1%").arg(z), z);
    // Entry 1 is 75%, the same zoom that the page view is given below. The change signal is not
    // connected yet, so the two values must be kept equal by hand.
    FZoom->setCurrentIndex(1);
    h->addWidget(FZoom);
    FSavePdf = button(QStringLiteral("Сохранить в PDF..."), QStringLiteral("Сохранить отчёт в файл PDF"));
    h->addStretch(1);
    QPushButton* close = button(QStringLiteral("Закрыть"), QString());
    v->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setBackgroundRole(QPalette::Dark);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    FPageView = new TfrPageWidget;
    FPageView->SetReport(FReport);
    FPageView->SetZoom(0.75);
    // The scroll area takes ownership of the page view, which was made without a parent.
    scroll->setWidget(FPageView);
    v->addWidget(scroll, 1);

    connect(first, &QPushButton::clicked, this, [this] { GoToPage(0); });
    // On the first page this asks for -1; GoToPage brings it back into range.
    connect(prev, &QPushButton::clicked, this, [this] { GoToPage(CurrentPage() - 1); });
    connect(next, &QPushButton::clicked, this, [this] { GoToPage(CurrentPage() + 1); });
    connect(last, &QPushButton::clicked, this, [this] { GoToPage(PageCount() - 1); });
    // The item data holds the percentage as a number, so 150 becomes a zoom of 1.5.
    connect(FZoom, &QComboBox::currentIndexChanged, this,
            [this](int i) { FPageView->SetZoom(FZoom->itemData(i).toInt() / 100.0); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(FSavePdf, &QPushButton::clicked, this, [this] {
        const QString suggested = (FTitle.isEmpty() ? QStringLiteral("report") : FTitle) + QStringLiteral(".pdf");
        // An unset function counts as a cancelled dialog, since calling an empty std::function
        // would throw.
        const QString name = AskPdfFileName ? AskPdfFileName(this, suggested) : QString();
        if (!name.isEmpty())
            SaveAsPdf(name);
    });
    // Reads the page from FPageView, so it has to come after that widget is made.
    UpdatePageLabel();
    resize(760, 820);
}

int TfrPreviewForm::PageCount() const
{
    return FReport ? FReport->PageCount() : 0;
}

int TfrPreviewForm::CurrentPage() const
{
    return FPageView->Page();
}

void TfrPreviewForm::GoToPage(int index)
{
    // With no pages the upper bound would be -1, below the lower one, which std::clamp does not
    // allow; hence the inner max. With 5 pages, an index of 5 becomes 4.
    FPageView->SetPage(std::clamp(index, 0, std::max(0, PageCount() - 1)));
    UpdatePageLabel();
}

void TfrPreviewForm::UpdatePageLabel()
{
    FPageLabel->setText(QStringLiteral("Страница %1 из %2").arg(CurrentPage() + 1).arg(PageCount()));
}

bool TfrPreviewForm::SaveAsPdf(const QString& fileName)
{
    try {
        FReport->ExportToPdf(fileName, FTitle);
        return true;
    } catch (const std::exception& e) {
        ApplicationException(e);
        return false;
    }
}

void TfrReport::ShowPreparedReport()
{
    // Pages that are already built are shown again without another build.
    if (!FPrepared)
        PrepareReport();
    // The window holds its own share of the pages, so they live until it closes even when the
    // report goes first.
    auto* w = new TfrPreviewForm(FPrepared, Title());
    // The window has no parent and its pointer is not kept, so it deletes itself on closing.
    w->setAttribute(Qt::WA_DeleteOnClose);
    ShowWindow(w);
}

// ---- designer ---------------------------------------------------------------------------

TfrDesignerForm::TfrDesignerForm(TfrReport* report, QWidget* parent) : QWidget(parent, Qt::Window), FReport(report)
{
    auto* v = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto button = [&](const QString& text) {
        auto* b = new QPushButton(text, this);
        bar->addWidget(b);
        return b;
    };
    QPushButton* open = button(QStringLiteral("Открыть..."));
    QPushButton* save = button(QStringLiteral("Сохранить"));
    QPushButton* saveAs = button(QStringLiteral("Сохранить как..."));
    QPushButton* preview = button(QStringLiteral("Просмотр"));
    bar->addStretch(1);
    v->addLayout(bar);

    auto* split = new QSplitter(this);
    auto* left = new QWidget(split);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->addWidget(new QLabel(QStringLiteral("Наборы данных"), left));
    FDataSets = new QListWidget(left);
    lv->addWidget(FDataSets);
    FEditor = new QPlainTextEdit(split);
    FEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // Lets Qt choose another fixed-width font where the named one is not installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    FEditor->setFont(mono);
    auto* scroll = new QScrollArea(split);
    scroll->setBackgroundRole(QPalette::Dark);
    FPageView = new TfrPageWidget;
    FPageView->SetZoom(0.5);
    scroll->setWidget(FPageView);
    // The order of these calls gives the indexes used below: 0 the datasets, 1 the editor, 2 the
    // page. Extra width goes to the editor and the page at 3 to 2.
    split->addWidget(left);
    split->addWidget(FEditor);
    split->addWidget(scroll);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 3);
    split->setStretchFactor(2, 2);
    split->setSizes({150, 520, 440});
    v->addWidget(split, 1);
    FStatus = new QLabel(this);
    v->addWidget(FStatus);

    connect(open, &QPushButton::clicked, this, [this] { Open(); });
    connect(save, &QPushButton::clicked, this, [this] { Save(false); });
    connect(saveAs, &QPushButton::clicked, this, [this] { Save(true); });
    connect(preview, &QPushButton::clicked, this, [this] { Preview(); });
    // Fills the editor and the dataset list, so both must exist by now.
    Reload();
    resize(1120, 720);
}

void TfrDesignerForm::SetStatus(const QString& text)
{
    FStatus->setText(text);
}

void TfrDesignerForm::Reload()
{
    // FReport is a QPointer and turns null when the report is deleted while the window is open;
    // Apply and Open test it for the same reason.
    if (!FReport)
        return;
    setWindowTitle(QStringLiteral("Дизайнер отчётов") + (FReport->FileName.isEmpty() ? QString() : QStringLiteral(": ") + FReport->FileName));
    // Replaces whatever is in the editor, including edits that were never applied.
    FEditor->setPlainText(FReport->DefinitionText());
    // addItems appends, so a second Reload would otherwise list every dataset twice.
    FDataSets->clear();
    FDataSets->addItems(FReport->OfferedDataSets());
}

bool TfrDesignerForm::Apply()
{
    if (!FReport)
        return false;
    try {
        // Save and Preview stop when this throws, so a text that does not load is neither written
        // nor built.
        FReport->LoadFromText(FEditor->toPlainText());
        return true;
    } catch (const std::exception& e) {
        SetStatus(QString::fromStdString(e.what()));
        ApplicationException(e);
        return false;
    }
}

bool TfrDesignerForm::Open()
{
    if (!FReport || !DM())
        return false;
    QString name = FReport->FileName;
    bool opened = false;
    try {
        // The outcome comes back in opened; while it stays false the editor keeps its text.
        DM()->frDesignerLoadReport(FReport, name, opened);
    } catch (const std::exception& e) {
        ApplicationException(e);
        return false;
    }
    if (opened) {
        Reload();
        SetStatus(QStringLiteral("Открыт: ") + FReport->FileName);
    }
    return opened;
}

bool TfrDesignerForm::Save(bool saveAs)
{
    if (!Apply() || !DM())
        return false;
    // A copy, so that FileName changes only after a completed save; a cancelled or failed one
    // leaves the old name.
    QString name = FReport->FileName;
    bool saved = false;
    try {
        DM()->frDesignerSaveReport(FReport, name, saved, saveAs);
    } catch (const std::exception& e) {
        // The text stays in the editor: nothing of the design is lost.
        SetStatus(QString::fromStdString(e.what()));
        ApplicationException(e);
        return false;
    }
    if (saved) {
        FReport->FileName = name;
        setWindowTitle(QStringLiteral("Дизайнер отчётов: ") + name);
        SetStatus(QStringLiteral("Сохранён: ") + name);
    }
    return saved;
}

bool TfrDesignerForm::Preview()
{
    if (!Apply())
        return false;
    try {
        FReport->PrepareReport();
    } catch (const std::exception& e) {
        SetStatus(QString::fromStdString(e.what()));
        ApplicationException(e);
        return false;
    }
    // Reached only after a successful build, so a failed one leaves the previous pages on view.
    // The new report starts at its first page.
    FPageView->SetReport(FReport->PreparedShared());
    SetStatus(QStringLiteral("Страниц: %1").arg(FReport->Prepared().PageCount()));
    return true;
}

void TfrReport::DesignReport()
{
    // The window edits this very report, so text applied there stays in it after the window
    // closes.
    auto* w = new TfrDesignerForm(this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    ShowWindow(w);
}

} // namespace qav
