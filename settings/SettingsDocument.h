#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace gravlink::settings::detail {

// Where and why a settings file could not be understood. Lines count from 1.
struct ParseError
{
    int line = 0;
    QString reason;
};

// The folded form of one application, section and key; two addresses that
// differ only in letter case fold to the same one.
struct NameKey
{
    QString application;
    QString section;
    QString key;

    friend bool operator==(const NameKey &, const NameKey &) = default;
};
size_t qHash(const NameKey &k, size_t seed = 0) noexcept;

struct SectionKey
{
    QString application;
    QString section;

    friend bool operator==(const SectionKey &, const SectionKey &) = default;
};
size_t qHash(const SectionKey &k, size_t seed = 0) noexcept;

// One settings file in memory, line by line, so that a write changes only
// the line of the value it stores and keeps the operator's comments, blank
// lines and layout everywhere else. Not thread-safe; one owner at a time.
class SettingsDocument
{
public:
    // Parses the file's bytes (UTF-8, see docs/settings-file.md). Returns no
    // document and fills *error when the bytes break the grammar anywhere:
    // a damaged file is refused whole rather than read in part.
    static std::optional<SettingsDocument> parse(QByteArrayView bytes, ParseError *error);

    // The value stored under the address, compared without regard to letter
    // case, or nullptr when there is none. The pointer lives until the next
    // set() or the document's end.
    const QString *find(const QString &application, const QString &section,
                        const QString &key) const;

    // The same for an address whose names foldName() has folded already,
    // for a reader that asks for many keys of one section.
    const QString *findFolded(const NameKey &address) const;

    // Stores the value, adding the key and, where needed, the section at the
    // end of its section or the file. Names already present keep the case in
    // which they were first written. Returns false when the value stored was
    // already exactly this one (nothing changed).
    bool set(const QString &application, const QString &section, const QString &key,
             const QString &value);

    // The file's bytes: lines that set() did not touch come out as they were
    // read, apart from the line ends, which are always LF; a line that set()
    // changed or added is in the programs' own form (docs/settings-file.md).
    // A byte order mark that the file began with begins it again.
    QByteArray serialize() const;

    // Number of values stored.
    qsizetype size() const { return m_entries.size(); }

private:
    enum class Kind
    {
        Other,
        Header,
        Entry
    };
    struct Line
    {
        Kind kind = Kind::Other;
        QString text;       // the line as it appears in the file
        SectionKey section; // Header, Entry: the section it opens or belongs to
        QString key;        // Entry: the key as written
        QString value;      // Entry: the decoded value
    };

    void rebuildIndex();

    bool m_byteOrderMark = false;
    QList<Line> m_lines;
    QHash<NameKey, qsizetype> m_entries;       // address -> line index
    QHash<SectionKey, qsizetype> m_sectionEnd; // section -> its last header or key line
};

// Folds a name for comparison without regard to letter case.
QString foldName(const QString &name);

} // namespace gravlink::settings::detail
