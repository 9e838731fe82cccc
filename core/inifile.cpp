/*
 * Keeps a settings file in memory as a list of parsed lines and answers reads by searching that
 * list. Each line keeps its own text, so comments, blanks and unrecognised lines survive a save. A
 * write checks its names, re-reads the file, changes the list and saves the whole of it through a
 * temporary file. Between beginBatch and commitBatch the re-read and the save are left out, and
 * the list alone holds the changes.
 */
#include "core/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace qav {

// Names in the file are trimmed when read; the names asked for are trimmed the same way.
static bool sameName(const QString& a, const QString& b)
{
    return a.compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

IniFile::IniFile(const QString& fileName)
    : m_fileName(fileName)
{
    reload();
}

IniFile::Line IniFile::parse(const QString& text)
{
    Line l;
    l.text = text;
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('['))) {
        // Text after the "]" is ignored. A "[" line with no "]" stays Other, so the entries below
        // it still belong to the section above.
        const int close = t.indexOf(QLatin1Char(']'));
        if (close > 0) {
            l.kind = Line::Section;
            l.name = t.mid(1, close - 1).trimmed();
        }
        return l;
    }
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
        return l;
    // The first "=" splits the line: "a = b = c" is key "a" with value "b = c". A line with
    // nothing before the "=" is no entry, but its text is kept.
    const int eq = t.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return l;
    l.kind = Line::Entry;
    l.name = t.left(eq).trimmed();
    l.value = t.mid(eq + 1).trimmed();
    return l;
}

void IniFile::reload()
{
    // Cleared before the file is opened, so a missing file reads as empty and each read gives its
    // default.
    m_lines.clear();
    QFile f(m_fileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray data = f.readAll();
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // One CRLF anywhere makes saveFile end every line with CRLF.
    m_crlf = data.contains("\r\n");
    const QString text = QString::fromUtf8(data);
    QStringList lines = text.split(QLatin1Char('\n'));
    // The final line break leaves an empty last piece. Kept, it would add a blank line on every
    // save, since saveFile ends each line itself.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& s : lines) {
        if (s.endsWith(QLatin1Char('\r')))
            s.chop(1);
        m_lines.append(parse(s));
    }
}

int IniFile::findSection(const QString& section) const
{
    for (int i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Section && sameName(m_lines[i].name, section))
            return i;
    return -1;
}

int IniFile::sectionEnd(int header) const
{
    // header must be a real index. For the last section the answer is the size of the list.
    int i = header + 1;
    while (i < m_lines.size() && m_lines[i].kind != Line::Section)
        ++i;
    return i;
}

int IniFile::findEntry(int header, const QString& key) const
{
    // Lets callers pass the result of findSection unchecked.
    if (header < 0)
        return -1;
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i)
        if (m_lines[i].kind == Line::Entry && sameName(m_lines[i].name, key))
            return i;
    return -1;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const int e = findEntry(findSection(section), key);
    // def is for a missing entry; one with nothing after the "=" answers an empty string.
    return e < 0 ? def : m_lines[e].value;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    const QString s = readString(section, key).trimmed();
    if (s.isEmpty())
        return def;
    bool ok = false;
    int v = 0;
    if (s.startsWith(QLatin1Char('$')))
        v = s.mid(1).toInt(&ok, 16);
    else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = s.mid(2).toInt(&ok, 16);
    else
        v = s.toInt(&ok, 10);
    // "$FF" gives 255. Trailing text or a number too large for int gives the default.
    return ok ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    // A word such as "true" is no integer, so it answers def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

// A name or value that would not read back as written (a line break would even add lines of
// its own) is refused rather than stored.
static bool writable(const QString& section, const QString& key, const QString& value)
{
    auto hasBreak = [](const QString& s) {
        return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
    };
    if (section.isEmpty() || key.isEmpty() || hasBreak(section) || hasBreak(key) || hasBreak(value))
        return false;
    // A "]" would end the section name early and a "=" would move the split between key and value.
    // A leading ";" or "[" would make the entry read back as a comment or a header.
    if (section.contains(QLatin1Char(']')) || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char(';'))
        || key.startsWith(QLatin1Char('[')))
        return false;
    return true;
}

bool IniFile::writeString(const QString& sectionIn, const QString& keyIn, const QString& value)
{
    // Names are compared trimmed when read, so they are stored trimmed.
    const QString section = sectionIn.trimmed();
    const QString key = keyIn.trimmed();
    // Checked before anything is re-read, so a refused write changes neither the list nor the
    // file.
    if (!writable(section, key, value))
        return false;
    // Picks up what others have written to the file since. During a batch it would throw away the
    // changes held so far.
    if (!m_batch)
        reload();
    const QString entry = key + QLatin1Char('=') + value;
    int header = findSection(section);
    if (header < 0) {
        // Sets the new section off with a blank line, unless the file is empty or already ends
        // with one.
        if (!m_lines.isEmpty() && !m_lines.last().text.trimmed().isEmpty())
            m_lines.append(parse(QString()));
        m_lines.append(parse(QLatin1Char('[') + section + QLatin1Char(']')));
        m_lines.append(parse(entry));
        return save();
    }
    const int e = findEntry(header, key);
    if (e >= 0) {
        // The whole line is replaced, so the key takes the caller's spelling even when it matched
        // in another case.
        m_lines[e] = parse(entry);
        return save();
    }
    // After the section's last non-blank line, so blank separators stay between sections.
    int pos = sectionEnd(header);
    // With the header at 0, entries at 1 and 2, a blank at 3 and the next header at 4, pos goes
    // from 4 to 3. The bound keeps it below the header when the section is empty.
    while (pos > header + 1 && m_lines[pos - 1].text.trimmed().isEmpty())
        --pos;
    m_lines.insert(pos, parse(entry));
    return save();
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::deleteKey(const QString& section, const QString& key)
{
    if (!m_batch)
        reload();
    const int e = findEntry(findSection(section), key);
    // A key that is already absent counts as success, and the file is not written.
    if (e < 0)
        return true;
    m_lines.removeAt(e);
    return save();
}

bool IniFile::eraseSection(const QString& section)
{
    if (!m_batch)
        reload();
    const int header = findSection(section);
    if (header < 0)
        return true;
    // Takes the header and everything up to the next header, comments and blanks included.
    m_lines.remove(header, sectionEnd(header) - header);
    return save();
}

bool IniFile::sectionExists(const QString& section) const
{
    return findSection(section) >= 0;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    return findEntry(findSection(section), key) >= 0;
}

QStringList IniFile::sections() const
{
    QStringList out;
    for (const Line& l : m_lines)
        if (l.kind == Line::Section) {
            bool dup = false;
            for (const QString& s : out)
                dup = dup || sameName(s, l.name);
            if (!dup)
                out.append(l.name);
        }
    return out;
}

QStringList IniFile::keys(const QString& section) const
{
    QStringList out;
    const int header = findSection(section);
    if (header < 0)
        return out;
    const int end = sectionEnd(header);
    // An entry is listed only if findEntry would answer it, which leaves out later duplicates.
    for (int i = header + 1; i < end; ++i)
        if (m_lines[i].kind == Line::Entry && findEntry(header, m_lines[i].name) == i)
            out.append(m_lines[i].name);
    return out;
}

QStringList IniFile::sectionValues(const QString& section) const
{
    QStringList out;
    const int header = findSection(section);
    // keys() is empty for a missing section, so header is never used as -1, and each name it gives
    // is one findEntry can find.
    for (const QString& k : keys(section))
        out.append(k + QLatin1Char('=') + m_lines[findEntry(header, k)].value);
    return out;
}

void IniFile::beginBatch()
{
    // Must come before m_batch is set: the batch starts from the file as it is now.
    reload();
    m_batch = true;
}

bool IniFile::commitBatch(bool privateWhenNew)
{
    // Cleared even if the save then fails, so the next write re-reads the file and the held
    // changes are gone.
    m_batch = false;
    return saveFile(privateWhenNew);
}

bool IniFile::save()
{
    // During a batch this answers true without writing; a failure to save shows up in commitBatch.
    return m_batch || saveFile(false);
}

bool IniFile::saveFile(bool privateWhenNew)
{
    // Asked before the commit, which creates the file. An existing file does not get the private
    // rights set below.
    const bool isNew = !QFileInfo::exists(m_fileName);
    QSaveFile f(m_fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Set on the open temporary file, so the final name never carries wider rights.
    if (isNew && privateWhenNew && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray eol = m_crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    for (const Line& l : m_lines) {
        f.write(l.text.toUtf8());
        f.write(eol);
    }
    // The write results above need no check: QSaveFile remembers a failed write, and commit then
    // answers false and leaves the old file in place.
    return f.commit();
}

} // namespace qav
