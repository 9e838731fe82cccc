#pragma once
// Settings files with the semantics of Windows profile files: sections and keys compare
// without regard to case, the first match wins, values are taken raw (trimmed, no escaping),
// and a write rewrites only the line it changes.
#include <QString>
#include <QStringList>

namespace qav {

class IniFile {
public:
    explicit IniFile(const QString& fileName);

    const QString& fileName() const { return m_fileName; }

    // Re-reads the file; writes below always re-read first, so two IniFile objects
    // on one file do not lose each other's changes.
    void reload();

    QString readString(const QString& section, const QString& key, const QString& def = QString()) const;
    // The class library's integer reader: decimal or "$"/"0x" hexadecimal, else the default.
    int readInteger(const QString& section, const QString& key, int def) const;
    // Booleans are stored as integers: 0 is false, any other integer true.
    bool readBool(const QString& section, const QString& key, bool def) const;

    // Each write returns false when the file could not be written, or when the section, key
    // or value would not read back (empty names, line breaks, "]" in a section, "=" in a key,
    // a key starting with ";" or "[").
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);
    bool deleteKey(const QString& section, const QString& key);
    bool eraseSection(const QString& section);

    // Holds the writes that follow in memory (no re-read, no save) until commitBatch(), which
    // replaces the file once: a failure half-way or a reader meanwhile never sees some keys
    // changed and others not. A file the commit creates is made private (0600) when asked:
    // settings files hold passwords.
    void beginBatch();
    bool commitBatch(bool privateWhenNew = false);

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;         // key names in file order, first of duplicates
    QStringList sectionValues(const QString& section) const; // "key=value" lines

private:
    struct Line {
        enum Kind { Other, Section, Entry } kind = Other;
        QString text;  // the line as stored
        QString name;  // section name or key, trimmed
        QString value; // entry value, trimmed
    };
    int findSection(const QString& section) const;          // index of its header line or -1
    int sectionEnd(int header) const;                       // index after its last line
    int findEntry(int header, const QString& key) const;
    bool save();
    bool saveFile(bool privateWhenNew);
    static Line parse(const QString& text);

    QString m_fileName;
    QList<Line> m_lines;
    bool m_crlf = false;
    bool m_batch = false;
};

} // namespace qav
