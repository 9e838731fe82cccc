// Field lists as module headers give them: the bytes up to the first NUL are a memory table's
// ShortDesc, the rest its XmlFields. Both are applied, the table opened, a record appended and
// the list read back. Errors are expected; nothing may crash or leak.
#include "components/datasets.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\0');
    const QString shortDesc = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut));
    const QString xml = cut < 0 ? QString() : QString::fromUtf8(bytes.mid(cut + 1));
    QObject owner;
    auto* table = new qav::TMemTable(&owner);
    qav::TQAVMemoryDataset ds(table);
    try {
        ds.SetShortDesc(shortDesc);
    } catch (const std::exception&) {
    }
    try {
        ds.SetXmlFields(xml);
    } catch (const std::exception&) {
    }
    try {
        ds.SetActive(true);
        table->Append();
        for (qav::TField* f : table->FieldList())
            if (f->FieldKind() == qav::fkData)
                f->SetAsString(QStringLiteral("1"));
        table->Post();
    } catch (const std::exception&) {
    }
    if (table->ControlsDisabled())
        __builtin_trap();
    (void)ds.GetShortDesc();
    return 0;
}
