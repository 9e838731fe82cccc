// Report definitions as the database holds them: the input is loaded, the report built over a
// small table of three records and every page drawn to an image. Errors are expected (they
// must name the object); nothing may crash, hang or leak.
#include "core/db/memtable.h"
#include "core/report/report.h"
#include "core/report/reportdataset.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: torn down among the exit handlers, Qt's platform objects crash.
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QObject owner;
    auto* table = new qav::TMemTable(&owner);
    table->AddField(QStringLiteral("NAME"), qav::ftString, 40);
    table->AddField(QStringLiteral("AMOUNT"), qav::ftInteger);
    table->Open();
    for (int i = 1; i <= 3; ++i) {
        table->Append();
        table->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Имя %1").arg(i));
        table->FieldByName(QStringLiteral("AMOUNT"))->SetAsInteger(i * 10);
        table->Post();
    }
    auto* rds = new qav::TfrDBDataSet(&owner);
    rds->SetName(QStringLiteral("_Q"));
    rds->SetDataSet(table);
    qav::TfrReport report(&owner);
    try {
        report.LoadFromText(text);
        report.PrepareReport();
        const qav::TfrPreparedReport& p = report.Prepared();
        // Small images: the drawing code runs, the memory stays bounded.
        for (int i = 0; i < p.PageCount() && i < 8; ++i)
            (void)p.PageImage(i, 0.25);
        (void)report.DefinitionText();
    } catch (const qav::EReportError& e) {
        if (e.message().isEmpty())
            __builtin_trap();
    }
    return 0;
}
