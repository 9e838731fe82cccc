/*
 * Builds two non-modal dialogs of the service console: a grid of bad routing-queue messages and a
 * grid of connected users with a command to end a session. The message list stays empty until
 * fill() is called and takes its rows through callbacks, so the grid code does not depend on the
 * service. The user list fills itself on construction, on Refresh, and when a one-shot timer runs
 * out after a disconnect attempt. Its questions and notices go through the replaceable box
 * presenter.
 */
#include "service/consolelists.h"

#include "service/consoleboxes.h"
#include "service/hubrixservice.h"
#include "service/records.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qav {

namespace {

QTableWidget* makeGrid(int columns, int rowHeight, QWidget* parent)
{
    auto* g = new QTableWidget(parent);
    g->setColumnCount(columns);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->verticalHeader()->setDefaultSectionSize(rowHeight);
    // The minimum is lowered along with the default, because a header section is not made smaller
    // than its minimum and rows of 15 or 16 pixels can lie below the style's own.
    g->verticalHeader()->setMinimumSectionSize(rowHeight);
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    return g;
}

// The row must exist already, so callers set the row count first. Cells beyond the last column are
// dropped. The table owns the new items and deletes those they replace.
void setRow(QTableWidget* g, int row, const QStringList& cells)
{
    for (int c = 0; c < cells.size() && c < g->columnCount(); ++c)
        g->setItem(row, c, new QTableWidgetItem(cells[c]));
}

QPushButton* button(const char* name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

TMsgList::TMsgList(const LanguageTable& lang, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MsgList"));
    setWindowTitle(lang.messageListCaption);
    setModal(false);
    setFixedSize(811, 501);
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(lang.messageListCaption, this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    auto* bl = new QVBoxLayout(box);
    m_grid = makeGrid(ColumnCount, 15, box);
    m_grid->setObjectName(QStringLiteral("Grid"));
    m_grid->verticalHeader()->hide(); // no fixed column
    // Twelve columns of 65 pixels take 780 of the dialog's fixed 811.
    m_grid->horizontalHeader()->setDefaultSectionSize(65);
    // The order of these labels must match the order of the cells built in fill().
    m_grid->setHorizontalHeaderLabels({"TYPE", "DIRECTION", "FROM PERSON", "FROM DEVICE", "TO PERSON", "TO DEVICE",
                                       "SUBJECT", "DATE", "STATUS", "TO AGENT", "HUBRIX ID", "INTERCHANGE ID"});
    m_grid->setRowCount(1);
    bl->addWidget(m_grid);
    top->addWidget(box);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = button("OKBtn", lang.okCaption, this);
    buttons->addWidget(ok);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);
}

// The callbacks hold the service by reference, which is enough because the source does not outlive
// this call.
void TMsgList::fill(HubrixService& service)
{
    Source s;
    s.ids = [&service] { return service.badMessageIds(); };
    s.read = [&service](int id, HubrixRec& r) { return service.readRoutingRow(id, r); };
    s.log = [&service](int level, const QString& t) { service.writeLog(level, t); };
    fill(s);
}

void TMsgList::fill(const Source& source)
{
    // The grid is reset before the ids are asked for, so an error there leaves one empty row and
    // no stale messages.
    m_grid->clearContents();
    m_grid->setRowCount(1);
    try {
        const QList<int> ids = source.ids();
        if (ids.isEmpty())
            return;
        m_grid->setRowCount(int(ids.size()));
        // Counts the rows written, not the ids tried: for ids 7, 8 and 9 with 8 unreadable, table
        // rows 0 and 1 show 7 and 9 and row 2 stays empty.
        int row = 0;
        for (int id : ids) {
            HubrixRec r;
            if (!source.read(id, r))
                continue; // deleted meanwhile: its row stays empty at the end
            setRow(m_grid, row++,
                   {r.ACT_TYPE_ID, r.DIRECTION, r.FROM_PERSON, r.FROM_DEVICE, r.TO_PERSON, r.TO_DEVICE, r.SUBJECT,
                    QLocale::system().toString(r.EVENT_DATE, QLocale::ShortFormat), messageStatusName(r.STATUS),
                    QString::number(r.ROUTE_TO_CLIENT_ID), QString::number(r.HUBRIX_ID),
                    QString::number(r.INTERCHANGE_ID)});
        }
    } catch (const std::exception& e) {
        source.log(1, QStringLiteral("Error in TMsgList.InitBadQ (%1)").arg(QString::fromUtf8(e.what())));
    }
}

TUserList::TUserList(HubrixService& service, QWidget* parent)
    : QDialog(parent), m_service(service), m_lang(service.language())
{
    setObjectName(QStringLiteral("UserList"));
    const QString caption = QStringLiteral("Список активных пользователей");
    setWindowTitle(caption);
    setModal(false);
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(caption, this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    auto* bl = new QVBoxLayout(box);
    m_grid = makeGrid(4, 16, box);
    m_grid->setObjectName(QStringLiteral("StringGrid1"));
    m_grid->verticalHeader()->hide(); // the number column stands for the fixed one
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setHorizontalHeaderLabels({QString(), QString(), QString(), QString()});
    const int widths[] = {30, 100, 120, 100};
    for (int c = 0; c < 4; ++c)
        m_grid->setColumnWidth(c, widths[c]);
    // Must follow the widths above: 350 for the columns and 24 more make 374.
    m_grid->setMinimumWidth(30 + 100 + 120 + 100 + 24);
    bl->addWidget(m_grid);
    top->addWidget(box);

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* disconnect = menu->addAction(QStringLiteral("Disconnect"));
    disconnect->setObjectName(QStringLiteral("miDisconnect"));
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position comes in the viewport's coordinates, so the viewport maps it; mapping by the
    // grid would shift the menu by the header's height.
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& p) { menu->popup(m_grid->viewport()->mapToGlobal(p)); });
    connect(disconnect, &QAction::triggered, this, [this] {
        // The current row is -1 when nothing is selected. Table rows count from 0 and
        // disconnectRow() counts the title row too, hence the added 1.
        if (m_grid->currentRow() >= 0)
            disconnectRow(m_grid->currentRow() + 1);
    });
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { disconnectRow(row + 1); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = button("OKBtn", QStringLiteral("OK"), this);
    QPushButton* refresh = button("bRefresh", QStringLiteral("Refresh"), this);
    buttons->addWidget(ok);
    buttons->addWidget(refresh);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    connect(refresh, &QPushButton::clicked, this, &TUserList::refill);

    m_refill = new QTimer(this);
    m_refill->setSingleShot(true);
    m_refill->setInterval(RefillDelayMs);
    connect(m_refill, &QTimer::timeout, this, &TUserList::refill);
    top->setSizeConstraint(QLayout::SetFixedSize); // a dialog border
    refill();
}

// The new list is fetched before the grid is touched, so the old rows stay on view until their
// replacement is at hand.
void TUserList::refill()
{
    const QList<QStringList> rows = m_service.shortUserList();
    m_grid->clearContents();
    m_grid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        setRow(m_grid, r, rows[r]);
}

bool TUserList::refillPending() const { return m_refill->isActive(); }

void TUserList::disconnectRow(int gridRow)
{
    // Grid row 1 is table row 0; the title row gives -1 and is refused with the rows past the end.
    const int row = gridRow - 1;
    if (row < 0 || row >= m_grid->rowCount())
        return;
    // A table cell without an item reads as empty text.
    auto cell = [this, row](int c) {
        const QTableWidgetItem* it = m_grid->item(row, c);
        return it ? it->text() : QString();
    };
    if (gridRow == 1 && cell(2).isEmpty())
        return; // nobody is connected
    const QString name = cell(1);
    BoxPresenter& boxes = consoleBoxes();
    // Checked before asking, so that the operator is not questioned about a user who has already
    // left.
    if (!m_service.userLoggedIn(name)) {
        boxes.message(QStringLiteral("Hubrix"), m_lang.userNotFoundText, BoxIcon::Information);
    } else if (boxes.askYesNo(m_lang.disconnectCaption, m_lang.disconnectQuestion + name)) {
        // Found and told to end in one step: the session may have ended while we asked.
        if (!m_service.disconnectUser(name))
            boxes.message(QStringLiteral("Hubrix"), m_lang.userNotFoundText, BoxIcon::Information);
    }
    // Started after every outcome that gets this far, also after a No. Starting a running timer
    // begins its delay again, so two commands within a second cause one refill.
    m_refill->start();
}

} // namespace qav
