#include "IniFile.h"

#include <QFile>
#include <QSaveFile>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr qsizetype MaxValueLength = 2047;
constexpr QByteArrayView Utf8Bom("\xEF\xBB\xBF");

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView Trimmed(QByteArrayView s)
{
    while (!s.isEmpty() && IsBlank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && IsBlank(s.back()))
        s.chop(1);
    return s;
}

bool SameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// One line of the file, as offsets into its bytes.
struct Line {
    qsizetype begin;   // first byte
    qsizetype end;     // end of the content, before "\r\n" or "\n"
    qsizetype next;    // first byte of the following line
    bool hasBreak;
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QByteArrayView name;       // section or key name, trimmed
    qsizetype valueBegin = 0;  // key lines: the value, trimmed, as offsets
    qsizetype valueEnd = 0;
};

// The file's text without a UTF-8 byte-order mark, split into lines.
class IniText {
public:
    explicit IniText(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        if (m_bytes.startsWith(Utf8Bom))
            m_bytes.remove(0, Utf8Bom.size());
        qsizetype pos = 0;
        while (pos < m_bytes.size()) {
            const qsizetype lf = m_bytes.indexOf('\n', pos);
            if (lf < 0) {
                m_lines.push_back({pos, m_bytes.size(), m_bytes.size(), false});
                break;
            }
            const qsizetype end = (lf > pos && m_bytes[lf - 1] == '\r') ? lf - 1 : lf;
            m_lines.push_back({pos, end, lf + 1, true});
            pos = lf + 1;
        }
    }

    const QByteArray& Bytes() const { return m_bytes; }
    const std::vector<Line>& Lines() const { return m_lines; }

    ParsedLine Parse(const Line& line) const
    {
        ParsedLine result;
        const QByteArrayView content = QByteArrayView(m_bytes).sliced(line.begin, line.end - line.begin);
        const QByteArrayView text = Trimmed(content);
        if (text.isEmpty() || text.front() == ';' || text.front() == '#')
            return result;
        if (text.front() == '[') {
            const qsizetype close = text.indexOf(']');
            if (close > 0) {
                result.kind = LineKind::Section;
                result.name = Trimmed(text.sliced(1, close - 1));
            }
            return result;
        }
        const qsizetype eq = content.indexOf('=');
        if (eq < 0)
            return result;
        result.kind = LineKind::Key;
        result.name = Trimmed(content.first(eq));
        qsizetype vb = line.begin + eq + 1;
        qsizetype ve = line.end;
        while (vb < ve && IsBlank(m_bytes[vb]))
            ++vb;
        while (ve > vb && IsBlank(m_bytes[ve - 1]))
            --ve;
        result.valueBegin = vb;
        result.valueEnd = ve;
        return result;
    }

    // Index of the first line that opens the section, or -1.
    qsizetype FindSection(QByteArrayView section) const
    {
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const ParsedLine p = Parse(m_lines[i]);
            if (p.kind == LineKind::Section && SameName(p.name, section))
                return qsizetype(i);
        }
        return -1;
    }

    // The section's lines run from its header to the next section header.
    qsizetype SectionEnd(qsizetype header) const
    {
        qsizetype i = header + 1;
        while (i < qsizetype(m_lines.size()) && Parse(m_lines[i]).kind != LineKind::Section)
            ++i;
        return i;
    }

    // The first line of the section that sets the key, or -1.
    qsizetype FindKey(qsizetype header, QByteArrayView key) const
    {
        const qsizetype end = SectionEnd(header);
        for (qsizetype i = header + 1; i < end; ++i) {
            const ParsedLine p = Parse(m_lines[i]);
            if (p.kind == LineKind::Key && SameName(p.name, key))
                return i;
        }
        return -1;
    }

    // The section's last key line, or its header when it has no keys.
    qsizetype LastKeyLine(qsizetype header) const
    {
        qsizetype last = header;
        const qsizetype end = SectionEnd(header);
        for (qsizetype i = header + 1; i < end; ++i)
            if (Parse(m_lines[i]).kind == LineKind::Key)
                last = i;
        return last;
    }

    // The file's own line ending; a new file takes the platform's.
    QByteArray LineBreak() const
    {
        for (const Line& line : m_lines)
            if (line.hasBreak)
                return line.end == line.next - 1 ? QByteArray("\n") : QByteArray("\r\n");
#ifdef Q_OS_WIN
        return "\r\n";
#else
        return "\n";
#endif
    }

private:
    QByteArray m_bytes;
    std::vector<Line> m_lines;
};

std::optional<QByteArray> ReadFileBytes(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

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
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

std::optional<int> ParseDecimal(QByteArrayView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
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
    if (key.contains('='))
        return QStringLiteral("a key name cannot hold \"=\"");
    return {};
}

} // namespace

TIniFile::TIniFile(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QByteArray TIniFile::ReadString(QByteArrayView section, QByteArrayView key,
                                const QByteArray& fallback) const
{
    const std::optional<QByteArray> bytes = ReadFileBytes(m_fileName);
    if (!bytes)
        return fallback;
    const IniText text(*bytes);
    const qsizetype header = text.FindSection(section);
    if (header < 0)
        return fallback;
    const qsizetype line = text.FindKey(header, key);
    if (line < 0)
        return fallback;
    const ParsedLine p = text.Parse(text.Lines()[size_t(line)]);
    return text.Bytes().sliced(p.valueBegin, std::min(p.valueEnd - p.valueBegin, MaxValueLength));
}

int TIniFile::ReadInteger(QByteArrayView section, QByteArrayView key, int fallback) const
{
    return ParseIniInteger(ReadString(section, key, QByteArray())).value_or(fallback);
}

void TIniFile::WriteInteger(QByteArrayView section, QByteArrayView key, int value)
{
    WriteString(section, key, QByteArray::number(value));
}

void TIniFile::WriteString(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    if (const QString problem = StructureProblem(section, key, value); !problem.isEmpty())
        RaiseWriteError(problem);

    QByteArray old;
    if (QFile::exists(m_fileName)) {
        // A file we cannot read would be replaced by one that lost its content.
        std::optional<QByteArray> bytes = ReadFileBytes(m_fileName);
        if (!bytes)
            RaiseWriteError();
        old = std::move(*bytes);
    }
    const IniText text(std::move(old));
    const QByteArray& in = text.Bytes();
    const QByteArray eol = text.LineBreak();
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray();

    QByteArray out;
    const qsizetype header = text.FindSection(section);
    if (header < 0) {
        out = in;
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += eol;
        out += '[' + section.toByteArray() + ']' + eol + entry + eol;
    } else if (const qsizetype line = text.FindKey(header, key); line >= 0) {
        const ParsedLine p = text.Parse(text.Lines()[size_t(line)]);
        const Line& l = text.Lines()[size_t(line)];
        out = in.first(p.valueBegin) + value.toByteArray() + in.sliced(l.end);
    } else {
        const Line& after = text.Lines()[size_t(text.LastKeyLine(header))];
        out = in.first(after.next);
        if (!after.hasBreak)
            out += eol;
        out += entry + eol + in.sliced(after.next);
    }

    QSaveFile file(m_fileName);
    // A game folder may let the user write the file but not create files
    // beside it; then the file is rewritten in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        RaiseWriteError();
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        RaiseWriteError();
    }
    if (!file.commit())
        RaiseWriteError();
}

void TIniFile::RaiseWriteError(const QString& reason) const
{
    QString message = QStringLiteral("Unable to write to %1").arg(m_fileName);
    if (!reason.isEmpty())
        message += QStringLiteral(": ") + reason;
    throw EIniFileException(message);
}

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
