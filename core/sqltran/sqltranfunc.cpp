/*
 * Holds one settings object for the process, fills it from an ini file, and writes log entries and
 * readable listings under its control. EnsureTranSettings loads the settings once, while a direct
 * LoadTranSettings starts again from defaults. WriteTranLog compares each entry's level with the
 * loaded one, so logging before a load works at level 0. NormalizeSQL stands apart: it lays out
 * text with a translator of its own.
 */
#include "core/sqltran/sqltranfunc.h"

#include "core/inifile.h"
#include "core/paths.h"
#include "core/sqltran/sqltran.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtGlobal>

namespace qav {

namespace {

const char* const kSection = "SQLTrans";

// The position in the table is the type's ordinal: 1 is ftString, 11 is ftDateTime. A name
// inserted or moved changes what FieldTypeName reports for those behind it.
const char* const kFieldTypes[] = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat", "ftCurrency", "ftBCD",
    "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic",
    "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString",
    "ftLargeint", "ftADT", "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd"};

// Falls back to the program folder, so a log file name can be formed before the settings are
// loaded.
QString folderOf(const TranSettings& t)
{
    return t.folder.isEmpty() ? programFolder() : t.folder;
}

} // namespace

// A failed open leaves a usable object; isOpen() tells the difference. ReadWrite creates a missing
// file and keeps the content of an existing one.
TDataFile::TDataFile(const QString& fileName)
    : m_fileName(fileName), m_stream(std::make_unique<QFile>(fileName))
{
    // Read and write; other processes are not kept out (POSIX files are not locked).
    if (!m_stream->open(QIODevice::ReadWrite))
        qWarning("SQLTran: cannot open %s", qPrintable(fileName));
}

TDataFile::~TDataFile() = default;

TranSettings& tranSettings()
{
    static TranSettings settings;
    return settings;
}

void LoadTranSettings(const QString& folder)
{
    // Each field goes back to its default first, so a reload without an ini file keeps nothing of
    // the earlier settings.
    TranSettings& t = tranSettings();
    t.queryCounter = 0;
    t.logLevel = 0;
    t.sniffer = false;
    // Closes the sniff file of an earlier load before a new one may be opened below.
    t.sniffFile.reset();
    t.folder = folder.isEmpty() ? programFolder() : folder;
    // Set before the early return, so that a missing ini file also counts as loaded and is not
    // looked for at each query.
    t.loaded = true;
    const QString iniName = t.folder + QLatin1String("/SQLTran.ini");
    if (!QFileInfo::exists(iniName))
        return;
    IniFile ini(iniName);
    bool ok = false;
    const int level = dtrim(ini.readString(QLatin1String(kSection), QStringLiteral("Loglevel"), QStringLiteral("0")))
                          .toInt(&ok);
    // Text that is no number counts as 0, and the value is written back: "abc" becomes "0". A
    // negative number is kept and silences even the level-0 entries.
    t.logLevel = ok ? level : 0;
    ini.writeString(QLatin1String(kSection), QStringLiteral("Loglevel"), QString::number(t.logLevel));
    const int sniff = dtrim(ini.readString(QLatin1String(kSection), QStringLiteral("SQLSniffer"), QStringLiteral("0")))
                          .toInt(&ok);
    // A number other than 0 switches the sniffer on and is written back as 1, so "5" becomes "1".
    if (ok && sniff != 0) {
        t.sniffer = true;
        t.sniffFile = std::make_unique<TDataFile>(t.folder + QLatin1String("/SQLTranSniff.ini"));
        ini.writeString(QLatin1String(kSection), QStringLiteral("SQLSniffer"), QStringLiteral("1"));
    } else {
        ini.writeString(QLatin1String(kSection), QStringLiteral("SQLSniffer"), QStringLiteral("0"));
    }
}

void EnsureTranSettings()
{
    if (!tranSettings().loaded)
        LoadTranSettings();
}

// The name carries no year: 5 March gives SQLTran_0305.log.
QString TranLogFileName(const QDate& day)
{
    return folderOf(tranSettings()) + QLatin1String("/SQLTran_") + day.toString(QStringLiteral("MMdd"))
        + QLatin1String(".log");
}

void WriteTranLog(int level, const QString& text)
{
    const TranSettings& t = tranSettings();
    if (level > t.logLevel)
        return;
    // Taken once, so the file name and the time stamp agree around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    QFile f(TranLogFileName(now.date()));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qWarning("SQLTran: cannot write the log %s", qPrintable(f.fileName()));
        return;
    }
    QString entry;
    // An empty text writes a bare line break without a time stamp.
    if (!text.isEmpty())
        entry = QLatin1String("\r\n[") + now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) + QLatin1String("] ")
            + text;
    entry += QLatin1String("\r\n");
    if (f.write(entry.toUtf8()) < 0)
        qWarning("SQLTran: cannot write the log %s", qPrintable(f.fileName()));
}

QString FieldTypeName(int dataType)
{
    // The limit comes from the table's size: the 38 names cover 0 to 37, and 38 gives "Hz.38".
    if (dataType >= 0 && dataType < int(sizeof kFieldTypes / sizeof kFieldTypes[0]))
        return QLatin1String(kFieldTypes[dataType]);
    return QLatin1String("Hz.") + QString::number(dataType);
}

QString FormatTranParams(const QList<TranslatorParam>& params, const QString& header)
{
    QString r = header + QLatin1String(" Parameters: ") + QString::number(params.size());
    for (const TranslatorParam& p : params) {
        QString name = p.name;
        for (QChar& c : name)
            c = c.toUpper();
        r += QLatin1String("\r\n :") + name;
        // Null stands without quotes, which tells it from a parameter whose text is "Null".
        if (p.isNull)
            r += QLatin1String("=Null");
        else
            r += QLatin1String("=\"") + p.text + QLatin1Char('"');
        r += QLatin1String(" (Type=") + FieldTypeName(p.dataType) + QLatin1Char(')');
    }
    return r;
}

void LogQueryParams(const QList<TranslatorParam>& params, const QString& header)
{
    // The same test as in WriteTranLog, made early to spare building the listing.
    if (1 > tranSettings().logLevel)
        return;
    WriteTranLog(1, FormatTranParams(params, header));
}

void NormalizeSQL(QString& s)
{
    // A local translator keeps the literal list of the process-wide one untouched.
    SQLTran t;
    t.HideLiterals(s);
    for (QChar& c : s)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    s.replace(QLatin1String("("), QLatin1String(" ("));
    for (QChar& c : s)
        c = c.toUpper();
    // One pass only halves a run of blanks: four become two, then one.
    while (s.contains(QLatin1String("  ")))
        s.replace(QLatin1String("  "), QLatin1String(" "));
    s.replace(QLatin1String(" . "), QLatin1String("."));
    for (QChar& c : s)
        c = c.toLower();
    // The keys below begin with a blank, so a keyword that opens the text needs one too.
    s = QLatin1Char(' ') + s;
    // The keys are lower-case because the text now is. "&ml" regains its capitals here, or
    // RestoreMarkers would not find its prefix.
    static const char* const layout[][2] = {
        {" select ", "\r\nSELECT "}, {" insert ", "\r\nINSERT "}, {" update ", "\r\nUPDATE "},
        {" delete ", "\r\ndelete "}, {";select ", ";\r\nSELECT "}, {";insert ", ";\r\nINSERT "},
        {";update ", ";\r\nUPDATE "}, {";delete ", ";\r\ndelete "}, {" where ", "\r\n  WHERE "},
        {" from ", "\r\n  FROM "}, {" order ", "\r\n  ORDER "}, {" having ", "\r\n  HAVING "},
        {" left join", "\r\n   LEFT JOIN"}, {" right join", "\r\n   RIGHT JOIN"}, {" inner join", "\r\n   INNER JOIN"},
        {" union", "\r\n UNION"}, {"&ml", "&ML"}, {" or ", "\r\n    OR "}, {" and ", "\r\n    AND "},
        {" , ", " ,\r\n    "}};
    for (const auto& l : layout)
        s.replace(QLatin1String(l[0]), QLatin1String(l[1]));
    if (s.size() > 0 && s[0] == QLatin1Char('\r'))
        s[0] = QLatin1Char(' ');
    if (s.size() > 1 && s[1] == QLatin1Char('\n'))
        s[1] = QLatin1Char(' ');
    s = dtrim(s);
    QStringList lit = t.literals();
    SQLTran::RestoreMarkers(s, QStringLiteral("&ML"), lit, false);
}

} // namespace qav
