// The navigation tree loading a branch of 10,000 rows without limit from its metadata (node
// types, sibling SQL through the translator, a record per node), and 1,000 selection changes
// between two node types, each rebuilding the function menu with its denial checks (median of
// five runs). Peer: a bare QTreeWidget filled from the same rows by the sqlite3 library in the
// same run; goal: the branch within 4x of the bare fill.
//
//   QT_QPA_PLATFORM=offscreen build/bench/navtree/bench_navtree [rows]
#include "bench/median.h"
#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/schema/clientschema.h"
#include "script/components.h"
#include "shell/dockingtree.h"
#include "shell/usermenu.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <sqlite3.h>

using namespace qav;
using qav::bench::median;

namespace {

// Fills the database through the plain sqlite3 library. The qav_ tables must exist already, so
// main applies the client schema first; only big is created here. Ids run from 1 to rows without
// gaps, which lets main compare the child counts with rows itself.
void seed(const QByteArray& file, int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.constData(), &db);
    // Two node types, ITEM below ROOT, with different functions: N1 and N2 belong to ITEM, N3 to
    // ROOT, so moving between them changes the menu's contents. The statements are marked ORACLE
    // and the first reads from dual, which SQLite does not have, so it depends on being
    // translated. References 3 to 5 tie the empty statement 3 to the node functions, reference 6
    // ties statement 4 to function 1.
    const char* meta =
        "CREATE TABLE big (id INTEGER PRIMARY KEY, name VARCHAR(40));"
        "INSERT INTO qav_nodes (node_id, node_name, is_self_referenced, is_access_free) VALUES "
        "('ROOT','Root','N','Y'), ('ITEM','Item','N','Y');"
        "INSERT INTO qav_nodes_arms (arm_id, node_id, node_order) VALUES (1, 'ROOT', 1);"
        "INSERT INTO qav_nodes_hierarchy (hrnode_id, node_id, parent_id, node_order) VALUES ('H1','ITEM','ROOT',1);"
        "INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES "
        "(1,'ORACLE','MaxChildCount=0','select ''R'' as id, ''Root'' as name from dual'),"
        "(2,'ORACLE','NAME=<%name%>','select id, name from big order by id'),"
        "(3,'ORACLE','',''), (4,'ORACLE','','');"
        "INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id, nfunc_id, cfunc_id, func_id) VALUES "
        "(1,1,'ROOT',NULL,NULL,NULL), (2,2,'ITEM',NULL,NULL,NULL), (3,3,NULL,'N1',NULL,NULL),"
        "(4,3,NULL,'N2',NULL,NULL), (5,3,NULL,'N3',NULL,NULL), (6,4,NULL,NULL,NULL,1);"
        "INSERT INTO qav_modules (mdl_id) VALUES (1);"
        "INSERT INTO qav_functions (func_id, mdl_id, func_call_name) VALUES (1, 1, 'F');"
        "INSERT INTO qav_node_functions (nfunc_id, node_id, func_id, nfunc_type_id, func_name, func_order, is_visible,"
        " ntfunc_type_id, icon_id, menu) VALUES ('N1','ITEM',1,'DEFAULT','Card',1,'Y','NODE_OR_TREE',NULL,'Client\\Card#1'),"
        "('N2','ITEM',1,'EDIT','Edit',2,'Y','NODE_OR_TREE',NULL,'Client\\Edit#2'),"
        "('N3','ROOT',1,'EDIT','Overview',1,'Y','NODE_OR_TREE',NULL,'Overview');";
    sqlite3_exec(db, meta, nullptr, nullptr, nullptr);
    // One transaction around all rows; otherwise every insert would be a commit of its own and
    // seeding would take far longer.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?1, ?2)", -1, &ins, nullptr);
    for (int i = 1; i <= rows; ++i) {
        const QByteArray name = QByteArray("customer number ") + QByteArray::number(i);
        sqlite3_bind_int(ins, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the text: the binding survives the reset below, while
        // name ends with this pass of the loop.
        sqlite3_bind_text(ins, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    // The statement has to be finalized before the close, because sqlite3_close refuses a
    // connection that still has one.
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The peer's time in milliseconds. Opening the file stays outside the measurement, preparing and
// stepping the query are inside it; count receives the children of the last run.
double bareFill(const QByteArray& file, int& count)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.constData(), &db);
    QTreeWidget tree;
    const double ms = median([&] {
        // Frees the items of the run before within the measured time, as the tree's own
        // measurement in main does with its children.
        tree.clear();
        auto* root = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("Root")});
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "select id, name from big order by id", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto* item = new QTreeWidgetItem(root);
            // The column's text belongs to SQLite and lasts only until the next step, so fromUtf8
            // copies it into the item at once.
            item->setText(0, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))));
            item->setData(0, Qt::UserRole, QString::number(sqlite3_column_int(st, 0)));
        }
        sqlite3_finalize(st);
        count = root->childCount();
    });
    sqlite3_close(db);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Text that is no number gives 0 from atoi and is raised to 1, so "abc" runs with a single
    // row. At least one row is needed because the selection loop divides by the number of children
    // loaded.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    const QByteArray file = dir.filePath(QStringLiteral("nav.sqlite")).toUtf8();
    qputenv("QAV_HOME", dir.path().toUtf8());
    {
        // The block ends this connection before seed opens the same file by itself.
        TADOConnection c;
        c.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + QString::fromUtf8(file));
        c.Open();
        applyClientSchema(c);
    }
    seed(file, rows);

    // The list lives on main's stack and is registered by address, so the registration is taken
    // back at the end while the list still exists.
    TQAVList globals(true, QStringLiteral("GLOBALVARS"), nullptr);
    globals.Add(new TQAVVar(ScriptValue(QStringLiteral("1")), QStringLiteral("ROLEID")));
    TQAVList::SetGlobalVars(&globals);
    TDM dm;
    dm.OpenSessionSteps = TDM::StandardOpenSteps();
    dm.DMCreate({QStringLiteral("qav"), QStringLiteral("1"), QString(), QString(),
                 QStringLiteral("Provider=SQLite;Data Source=") + QString::fromUtf8(file), QStringLiteral("ORACLE"),
                 QStringLiteral("Bench"), QStringLiteral("1"), QStringLiteral("BENCH"), QStringLiteral(" "),
                 QStringLiteral("127.0.0.1")},
                QStringLiteral("/opt/qav/bench"));
    dm.OpenSession();

    int bareCount = 0;
    // Runs on its own connection while the session is already open, before the tree loads
    // anything.
    const double bare = bareFill(file, bareCount);

    TDockingTreeView tree;
    tree.SetChangeDelay(600000);
    tree.LoadRoots();
    QTreeWidgetItem* root = tree.topLevelItem(0);
    int ourCount = 0;
    const double branch = median([&] {
        // takeChildren detaches the old rows and qDeleteAll frees them, so every run fills an
        // empty root and the count cannot add up over the runs.
        qDeleteAll(root->takeChildren());
        tree.LoadChildren(root);
        ourCount = root->childCount();
    });

    int rebuilds = 0;
    // Even steps select a child, odd steps the root: 0 takes child 0, 1 the root, 2 child 2. With
    // three rows, step 4 wraps round to child 1. Step 999 ends on the root, so the first step of
    // the next run is a change of node type too.
    const double selections = median([&] {
        for (int i = 0; i < 1000; ++i) {
            // Root and item alternate: every change rebuilds the menu.
            tree.setCurrentItem(i % 2 ? root : root->child(i % ourCount));
            rebuilds += tree.UserMenu() && !tree.UserMenu()->Items().empty();
        }
    });
    // Times mean something only when both sides loaded every row; a difference is printed beside
    // the figures and the run goes on.
    if (ourCount != rows || bareCount != rows)
        std::printf("wrong node count: tree %d, bare %d, rows %d\n", ourCount, bareCount, rows);
    std::printf("branch of %d rows   tree %8.1f ms   bare QTreeWidget %8.1f ms   ratio %.2f (goal <= 4.00)\n", rows,
                branch, bare, bare > 0 ? branch / bare : 0.0);
    std::printf("1000 selection changes with menu rebuilds   %8.1f ms   (%.3f ms each; median of 5)\n", selections,
                selections / 1000);
    TQAVList::SetGlobalVars(nullptr);
    dm.DataModuleDestroy();
    return 0;
}
