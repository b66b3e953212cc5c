/*
 * Serves reads and saves of single keys in one ini file, leaving the parsing and editing of its
 * bytes to IniText and the choice of the real path to GameFiles. The first read loads the file
 * into m_text, and later reads share that parsed copy. A save does not build on that copy: it
 * checks all its changes, reads the file again under a lock, applies the changes in order and then
 * puts the result in m_text. Integers are read as text first and parsed strictly, so a malformed
 * number gives the caller's fallback.
 */
#include "IniFile.h"

#include "GameFiles.h"
#include "IniText.h"
#include "SafeFiles.h"

#include <QDir>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The 32 bits are taken as signed: "FFFFFFFF" gives -1 and "7FFFFFFF" gives 2147483647. Leading
// zeros do not count against the range, and no digits at all is no number.
std::optional<int> ParseHex(QByteArrayView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + unsigned(d);
        // Tested after each digit, so value stays below 2^32 before the next multiplication and
        // the 64-bit sum cannot overflow however long the text is.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

// The whole text must be digits after one optional sign: "12abc", "12 " and a lone "-" give no
// number rather than a partial one.
std::optional<int> ParseDecimal(QByteArrayView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // The largest magnitude allowed, which is one more for negatives: "-2147483648" is accepted,
    // "2147483648" is not.
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    // Negated while still 64 bits wide, since 2147483648 does not fit an int before the sign is
    // applied.
    return static_cast<int>(negative ? -value : value);
}

// A section, key or value that would start a new line or end the text early
// would let a value rewrite the file's structure.
QString StructureProblem(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    auto breaksLine = [](QByteArrayView s) {
        return s.contains('\r') || s.contains('\n') || s.contains('\0');
    };
    if (breaksLine(section) || breaksLine(key) || breaksLine(value))
        return QStringLiteral("line breaks and NUL characters cannot be stored");
    // A key line is split at its first "=", so a key "a=b" would read back as key "a". A value may
    // hold "=" for the same reason.
    if (key.contains('='))
        return QStringLiteral("a key name cannot hold \"=\"");
    return {};
}

} // namespace

TIniFile::TIniFile(QString fileName)
    : m_fileName(std::move(fileName))
{
}

// Fills the mutable m_text and m_readError on first use, so that const reads can load the file.
// The reference points into m_text and does not outlive a successful Save, which replaces it.
const IniText& TIniFile::Text() const
{
    // A missing or unreadable file reads as an empty one: every read gives
    // its default. Only the caller can tell the player of the second.
    if (!m_text) {
        GameFiles::RecoverCutShortSaves(m_fileName);
        const QString readPath = GameFiles::ReadPath(m_fileName);
        QByteArray bytes;
        try {
            bytes = SafeFiles::ReadRegularFile(readPath).value_or(QByteArray());
        } catch (const SafeFiles::Failure& failure) {
            m_readError = QStringLiteral("Unable to read %1: %2. Its values are shown as their defaults, and a "
                                         "save keeps the file's own values of everything you leave unchanged.")
                              .arg(QDir::toNativeSeparators(readPath), failure.reason);
        }
        // Reached after a failed read too: the empty text is kept, so later reads by this object
        // do not try the file again.
        m_text = std::make_shared<const IniText>(bytes);
    }
    return *m_text;
}

// Loads the file if nothing has yet, because m_readError is set only during that load.
const QString& TIniFile::ReadError() const
{
    (void)Text();
    return m_readError;
}

QByteArray TIniFile::ReadString(QByteArrayView section, QByteArrayView key,
                                const QByteArray& fallback) const
{
    // A key that is present with an empty value gives the empty value, not the fallback.
    return Text().Value(section, key).value_or(fallback);
}

int TIniFile::ReadInteger(QByteArrayView section, QByteArrayView key, int fallback) const
{
    return ParseIniInteger(ReadString(section, key, QByteArray())).value_or(fallback);
}

void TIniFile::Changes::WriteString(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    m_changes.push_back({section.toByteArray(), key.toByteArray(), value.toByteArray()});
}

void TIniFile::Changes::WriteInteger(QByteArrayView section, QByteArrayView key, int value)
{
    WriteString(section, key, QByteArray::number(value));
}

// The first pass collects the sections of whole that hold at least one changed key, the second
// keeps changed keys and everything in those sections. With A=1, B=2 here and A=1, B=3 in shown,
// only B stays, but both do if their section is in whole. A key absent from shown counts as
// changed, and names are compared exactly, case included.
TIniFile::Changes TIniFile::Changes::Without(const Changes& shown, const std::vector<QByteArray>& whole) const
{
    auto unchanged = [&](const Change& c) {
        return std::any_of(shown.m_changes.begin(), shown.m_changes.end(), [&](const Change& s) {
            return s.section == c.section && s.key == c.key && s.value == c.value;
        });
    };
    std::vector<QByteArray> kept;
    for (const Change& c : m_changes)
        if (!unchanged(c) && std::find(whole.begin(), whole.end(), c.section) != whole.end())
            kept.push_back(c.section);
    Changes rest;
    for (const Change& c : m_changes)
        if (!unchanged(c) || std::find(kept.begin(), kept.end(), c.section) != kept.end())
            rest.m_changes.push_back(c);
    return rest;
}

void TIniFile::WriteString(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    Changes changes;
    changes.WriteString(section, key, value);
    Save(changes);
}

void TIniFile::WriteInteger(QByteArrayView section, QByteArrayView key, int value)
{
    WriteString(section, key, QByteArray::number(value));
}

void TIniFile::Save(const Changes& changes)
{
    // Every key is checked before the file is touched: a refused one
    // leaves the others unwritten too.
    for (const Changes::Change& c : changes.m_changes)
        if (const QString problem = StructureProblem(c.section, c.key, c.value); !problem.isEmpty())
            RaiseWriteError(problem);
    // Beyond this point at least one change exists, so the loop below always fills bytes before
    // they replace the file.
    if (changes.m_changes.empty())
        return;
    GameFiles::RecoverCutShortSaves(m_fileName);
    // Saved anywhere else, the values would never reach the game.
    if (const GameFiles::Refusal refusal = GameFiles::SaveRefusal(m_fileName); refusal.Refused())
        throw EAdministratorOnly(refusal.Text());
    // The file the game will read: in the VirtualStore where Windows keeps
    // the game's copy. A failure names the place that could not be written.
    const QString target = GameFiles::WritePath(m_fileName);
    try {
        GameFiles::PrepareWrite(m_fileName, target);
        // Read again under the lock: another launcher or the player may
        // have changed the file since this object read it.
        SafeFiles::Update update(target);
        IniText text(update.Current());
        const QByteArray blankLine = text.BlankLine();
        QByteArray bytes;
        // Each change is applied to the result of the one before, so two keys for a missing
        // section create it once, and of two values for one key the later wins.
        for (const Changes::Change& c : changes.m_changes) {
            IniText::Changed changed = text.WithValue(c.section, c.key, c.value);
            if (!changed.problem.isEmpty())
                RaiseWriteError(changed.problem);
            bytes = std::move(changed.bytes);
            text = IniText(bytes);
        }
        update.Replace(bytes, blankLine);
        // Set only after the replacement went through, so a failed save leaves this object's reads
        // as they were.
        m_text = std::make_shared<const IniText>(std::move(text));
    } catch (const SafeFiles::Failure& failure) {
        RaiseWriteError(failure.reason, failure.damaged, target);
    }
}

void TIniFile::RaiseWriteError(const QString& reason, bool damaged, const QString& path) const
{
    // Both arguments go into one arg call, so a "%2" inside the path is not taken for a
    // placeholder.
    QString message = QStringLiteral("Unable to write to %1: %2")
                          .arg(QDir::toNativeSeparators(path.isEmpty() ? m_fileName : path), reason);
    if (damaged)
        message += QStringLiteral("; the file could not be restored and may be damaged");
    throw EIniFileException(message);
}

// Hexadecimal takes no sign: "-0x10" goes to ParseDecimal, which stops at the "x" and gives no
// number.
std::optional<int> ParseIniInteger(QByteArrayView text)
{
    while (!text.isEmpty() && text.front() == ' ')
        text = text.sliced(1);
    if (text.isEmpty())
        return std::nullopt;
    if (text.front() == '$' || text.front() == 'x' || text.front() == 'X')
        return ParseHex(text.sliced(1));
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseHex(text.sliced(2));
    return ParseDecimal(text);
}

QString ChangeFileExt(const QString& name, const QString& ext)
{
#ifdef Q_OS_WIN
    static const QString stops = QStringLiteral(".\\/:");
#else
    static const QString stops = QStringLiteral("./");
#endif
    // Searches backwards for the nearest dot or separator. With ext ".ini", "v1.2/launcher" stops
    // at "/" and becomes "v1.2/launcher.ini", while "launcher.exe" stops at the dot and becomes
    // "launcher.ini". With neither, i ends at -1 and ext is appended.
    qsizetype i = name.size() - 1;
    while (i >= 0 && !stops.contains(name[i]))
        --i;
    if (i >= 0 && name[i] == u'.')
        return name.left(i) + ext;
    return name + ext;
}

QString IniFileNameFor(const QString& exePath)
{
    return ChangeFileExt(exePath, QStringLiteral(".ini"));
}
