#include "IniText.h"

#include "IniFile.h"
#include "SafeFiles.h"
#include "SystemText.h"

#include <QString>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t MaxValueLength = 2047;
constexpr QByteArrayView Utf8Bom("\xEF\xBB\xBF");
constexpr QByteArrayView Utf16LeBom("\xFF\xFE");
constexpr QByteArrayView Utf16BeBom("\xFE\xFF");

enum class Encoding { Bytes, Utf16Le, Utf16Be };

template <class C> using View = std::basic_string_view<C>;

template <class C> constexpr C U(char c) { return C(static_cast<unsigned char>(c)); }

template <class C> bool IsBlank(C c) { return c == U<C>(' ') || c == U<C>('\t'); }

// Names are compared the way the game's functions do for the names it
// uses: ASCII letters without regard to case, everything else exactly.
template <class C> C FoldAscii(C c) { return c >= U<C>('A') && c <= U<C>('Z') ? C(c + 32) : c; }

template <class C> bool SameName(View<C> a, View<C> b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// One line: its content [begin, end) and the start of the next line.
struct Line {
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;

    bool HasBreak() const { return next > end; }
};

// Finds line ends: the next CR and the next LF are each searched for once
// and kept while the position moves on, so a file of lone CRs, or one
// without any CR, costs no more than one scan for each.
template <class C> class BreakFinder {
public:
    explicit BreakFinder(View<C> text)
        : m_text(text)
    {
    }

    // The first CR or LF at or after pos, or the text's end.
    size_t Next(size_t pos)
    {
        if (!m_started || m_lf < pos)
            m_lf = Find(pos, '\n');
        if (!m_started || m_cr < pos)
            m_cr = Find(pos, '\r');
        m_started = true;
        return std::min(m_lf, m_cr);
    }

    // CR CR LF, CR LF, a lone CR or LF at pos; 0 at the text's end.
    size_t BreakLength(size_t pos) const
    {
        const View<C> t = m_text;
        if (pos >= t.size())
            return 0;
        if (t[pos] != U<C>('\r'))
            return 1;
        if (pos + 2 < t.size() && t[pos + 1] == U<C>('\r') && t[pos + 2] == U<C>('\n'))
            return 3;
        if (pos + 1 < t.size() && t[pos + 1] == U<C>('\n'))
            return 2;
        return 1;
    }

    // The line that starts at begin.
    Line LineAt(size_t begin)
    {
        const size_t end = Next(begin);
        return {begin, end, end + BreakLength(end)};
    }

private:
    size_t Find(size_t from, char c) const
    {
        const size_t at = m_text.find(U<C>(c), from);
        return at == View<C>::npos ? m_text.size() : at;
    }

    View<C> m_text;
    bool m_started = false;
    size_t m_lf = 0;
    size_t m_cr = 0;
};

// The lines of [from, to), to being a line's start or the text's end.
template <class C> class LineReader {
public:
    LineReader(View<C> text, size_t from, size_t to)
        : m_breaks(text), m_pos(from), m_to(to)
    {
    }

    bool Next(Line& line)
    {
        if (m_pos >= m_to)
            return false;
        line = m_breaks.LineAt(m_pos);
        m_pos = line.next;
        return true;
    }

private:
    BreakFinder<C> m_breaks;
    size_t m_pos;
    size_t m_to;
};

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    size_t nameBegin = 0;   // section or key name, trimmed
    size_t nameEnd = 0;
    size_t valueFrom = 0;   // key lines: just after the "="
    size_t valueBegin = 0;  // the value, trimmed
    size_t valueEnd = 0;
};

template <class C> void Trim(View<C> t, size_t& begin, size_t& end)
{
    while (begin < end && IsBlank(t[begin]))
        ++begin;
    while (end > begin && IsBlank(t[end - 1]))
        --end;
}

// A section line is "[name]" with blanks allowed around; a key line holds an
// "="; lines starting with ";" or "#" are comments.
template <class C> Parsed Classify(View<C> t, const Line& line, bool sectionsOnly = false)
{
    Parsed p;
    size_t begin = line.begin;
    size_t end = line.end;
    Trim(t, begin, end);
    if (begin == end)
        return p;
    const C first = t[begin];
    if (first == U<C>('[')) {
        const size_t close = t.substr(begin + 1, end - begin - 1).find(U<C>(']'));
        if (close != View<C>::npos) {
            p.kind = Kind::Section;
            p.nameBegin = begin + 1;
            p.nameEnd = begin + 1 + close;
            Trim(t, p.nameBegin, p.nameEnd);
        }
        return p;
    }
    if (sectionsOnly || first == U<C>(';') || first == U<C>('#'))
        return p;
    const size_t eq = t.substr(line.begin, line.end - line.begin).find(U<C>('='));
    if (eq == View<C>::npos)
        return p;
    p.kind = Kind::Key;
    p.nameBegin = line.begin;
    p.nameEnd = line.begin + eq;
    Trim(t, p.nameBegin, p.nameEnd);
    p.valueFrom = line.begin + eq + 1;
    p.valueBegin = p.valueFrom;
    p.valueEnd = line.end;
    Trim(t, p.valueBegin, p.valueEnd);
    return p;
}

// Names and values come in the system's 8-bit text (or the file's own
// bytes); a UTF-16 file takes them converted, as the game's own functions
// convert them.
template <class C> std::basic_string<C> ToUnits(QByteArrayView text);

template <> std::string ToUnits<char>(QByteArrayView text) { return std::string(text.data(), size_t(text.size())); }

template <> std::u16string ToUnits<char16_t>(QByteArrayView text)
{
    const QString s = SystemText::Widen(text);
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// Text that the file's conversion would not give back the same.
QString Utf16Refusal()
{
#ifdef Q_OS_WIN
    return QStringLiteral("only text of the system's code page can be stored in a UTF-16 file");
#else
    return QStringLiteral("only UTF-8 text can be stored in a UTF-16 file");
#endif
}

template <class C> QByteArray ValueBytes(View<C> value);

template <> QByteArray ValueBytes<char>(View<char> value)
{
    return QByteArray(value.data(), qsizetype(std::min(value.size(), MaxValueLength)));
}

// The cut counts characters: a surrogate pair is one and is never split.
template <> QByteArray ValueBytes<char16_t>(View<char16_t> value)
{
    size_t i = 0;
    for (size_t count = 0; i < value.size() && count < MaxValueLength; ++count) {
        const bool pair = QChar::isHighSurrogate(value[i]) && i + 1 < value.size()
                          && QChar::isLowSurrogate(value[i + 1]);
        i += pair ? 2 : 1;
    }
    return SystemText::Encode(QStringView(value.data(), qsizetype(i)));
}

} // namespace

class IniText::Body {
public:
    virtual ~Body() = default;
    virtual std::optional<QByteArray> Value(QByteArrayView section, QByteArrayView key) const = 0;
    virtual Changed WithValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) const = 0;
    virtual QByteArray BlankLine() const = 0;
};

namespace {

template <class C> class Units final : public IniText::Body {
public:
    // 8-bit text: the bytes themselves, after a UTF-8 mark.
    explicit Units(QByteArray bytes)
        requires std::is_same_v<C, char>
        : m_bytes(std::move(bytes))
    {
        const qsizetype skip = m_bytes.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
        m_text = View<C>(m_bytes.constData() + skip, size_t(m_bytes.size() - skip));
        FindSections();
    }

    // UTF-16 after its mark, in the byte order it names; an odd last byte
    // is kept as it is.
    Units(const QByteArray& bytes, Encoding encoding)
        requires std::is_same_v<C, char16_t>
        : m_encoding(encoding), m_mark(bytes.first(2)), m_oddByte(bytes.size() % 2 ? bytes.last(1) : QByteArray())
    {
        const size_t count = size_t(bytes.size() - 2) / 2;
        m_wide.resize(count);
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + 2;
        const bool le = encoding == Encoding::Utf16Le;
        for (size_t i = 0; i < count; ++i)
            m_wide[i] = char16_t(le ? b[2 * i] | b[2 * i + 1] << 8 : b[2 * i] << 8 | b[2 * i + 1]);
        m_text = View<C>(m_wide);
        FindSections();
    }

    std::optional<QByteArray> Value(QByteArrayView section, QByteArrayView key) const override
    {
        const Section* s = FindSection(ToUnits<C>(section));
        if (!s)
            return std::nullopt;
        const std::basic_string<C> k = ToUnits<C>(key);
        LineReader<C> lines(m_text, s->bodyBegin, s->bodyEnd);
        for (Line line; lines.Next(line);) {
            const Parsed p = Classify(m_text, line);
            if (p.kind == Kind::Key && SameName(Name(p), View<C>(k)))
                return ValueBytes(m_text.substr(p.valueBegin, p.valueEnd - p.valueBegin));
        }
        return std::nullopt;
    }

    IniText::Changed WithValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) const override
    {
        if constexpr (std::is_same_v<C, char16_t>) {
            if (!SystemText::Decode(section) || !SystemText::Decode(key) || !SystemText::Decode(value))
                return {{}, Utf16Refusal()};
        }
        const std::basic_string<C> s = ToUnits<C>(section);
        const std::basic_string<C> k = ToUnits<C>(key);
        const std::basic_string<C> v = ToUnits<C>(value);
        const std::basic_string<C> eol = LineBreak();
        const View<C> t = m_text;

        QByteArray out = m_mark;
        out.reserve(m_mark.size() + qsizetype((t.size() + s.size() + k.size() + v.size() + 8) * sizeof(C))
                    + m_oddByte.size());
        SafeFiles::PrefaultCapacity(out);
        auto put = [&](View<C> units) { Append(out, units); };
        auto putEntry = [&] {
            put(k);
            put(View<C>(&EqualsSign, 1));
            put(v);
            put(eol);
        };

        const Section* found = FindSection(s);
        if (!found) {
            put(t);
            if (!t.empty() && t.back() != U<C>('\n') && t.back() != U<C>('\r'))
                put(eol);
            const C open = U<C>('['), close = U<C>(']');
            put(View<C>(&open, 1));
            put(s);
            put(View<C>(&close, 1));
            put(eol);
            putEntry();
        } else {
            // The first line that sets the key, else the section's last key
            // line (or its header) to append after.
            Line after = found->header;
            std::optional<Parsed> match;
            Line matchLine;
            LineReader<C> lines(t, found->bodyBegin, found->bodyEnd);
            for (Line line; !match && lines.Next(line);) {
                const Parsed p = Classify(t, line);
                if (p.kind != Kind::Key)
                    continue;
                after = line;
                if (SameName(Name(p), View<C>(k))) {
                    match = p;
                    matchLine = line;
                }
            }
            if (match) {
                // From the old value's first character, so that writing a
                // value twice gives the same bytes; a value that starts with
                // blanks takes the place of the blanks after "=" as well.
                const size_t from = !v.empty() && IsBlank(v.front()) ? match->valueFrom : match->valueBegin;
                put(t.substr(0, from));
                put(v);
                put(t.substr(matchLine.end));
            } else {
                put(t.substr(0, after.next));
                if (!after.HasBreak())
                    put(eol);
                putEntry();
                put(t.substr(after.next));
            }
        }
        out += m_oddByte;
        return {out, {}};
    }

    QByteArray BlankLine() const override
    {
        if constexpr (std::is_same_v<C, char>)
            return QByteArray("\n");
        else
            return m_encoding == Encoding::Utf16Le ? QByteArray("\n\0", 2) : QByteArray("\0\n", 2);
    }

private:
    static constexpr C EqualsSign = U<C>('=');

    struct Section {
        Line header;
        size_t nameBegin;
        size_t nameEnd;
        size_t bodyBegin;
        size_t bodyEnd;  // the next section line, or the text's end
    };

    View<C> Name(const Parsed& p) const { return m_text.substr(p.nameBegin, p.nameEnd - p.nameBegin); }

    // Only a "[" that starts its line (after blanks) can open a section, so
    // the search jumps from one "[" to the next: a garbage file of millions
    // of key lines costs one scan.
    void FindSections()
    {
        BreakFinder<C> breaks(m_text);
        size_t pos = 0;
        for (;;) {
            const size_t open = m_text.find(U<C>('['), pos);
            if (open == View<C>::npos)
                break;
            size_t start = open;
            while (start > 0 && IsBlank(m_text[start - 1]))
                --start;
            if (start > 0 && m_text[start - 1] != U<C>('\n') && m_text[start - 1] != U<C>('\r')) {
                pos = open + 1;
                continue;
            }
            const Line line = breaks.LineAt(start);
            const Parsed p = Classify(m_text, line, true);
            if (p.kind == Kind::Section) {
                if (!m_sections.empty())
                    m_sections.back().bodyEnd = line.begin;
                m_sections.push_back({line, p.nameBegin, p.nameEnd, line.next, m_text.size()});
            }
            if (line.next >= m_text.size())
                break;
            pos = line.next;
        }
    }

    // The first section of that name; a later one of the same name is part
    // of no lookup.
    const Section* FindSection(View<C> name) const
    {
        for (const Section& s : m_sections)
            if (SameName(m_text.substr(s.nameBegin, s.nameEnd - s.nameBegin), name))
                return &s;
        return nullptr;
    }

    // The file's own line break (its first one); a new file takes the platform's.
    std::basic_string<C> LineBreak() const
    {
        LineReader<C> lines(m_text, 0, m_text.size());
        Line first;
        if (lines.Next(first) && first.HasBreak())
            return std::basic_string<C>(m_text.substr(first.end, first.next - first.end));
#ifdef Q_OS_WIN
        return ToUnits<C>("\r\n");
#else
        return ToUnits<C>("\n");
#endif
    }

    void Append(QByteArray& out, View<C> units) const
    {
        if constexpr (std::is_same_v<C, char>) {
            out.append(units.data(), qsizetype(units.size()));
        } else {
            const qsizetype at = out.size();
            out.resize(at + qsizetype(units.size() * 2));
            auto* b = reinterpret_cast<unsigned char*>(out.data()) + at;
            const bool le = m_encoding == Encoding::Utf16Le;
            for (size_t i = 0; i < units.size(); ++i) {
                b[2 * i + (le ? 0 : 1)] = static_cast<unsigned char>(units[i] & 0xFF);
                b[2 * i + (le ? 1 : 0)] = static_cast<unsigned char>(units[i] >> 8);
            }
        }
    }

    Encoding m_encoding = Encoding::Bytes;
    QByteArray m_bytes;      // 8-bit: the file as read
    std::u16string m_wide;   // UTF-16: the units after the mark
    QByteArray m_mark;       // written back first: the UTF-16 mark (a UTF-8 one is dropped)
    QByteArray m_oddByte;    // written back last
    View<C> m_text;
    std::vector<Section> m_sections;
};

} // namespace

IniText::IniText(QByteArray bytes)
{
    if (bytes.startsWith(Utf16LeBom))
        m_body = std::make_unique<Units<char16_t>>(bytes, Encoding::Utf16Le);
    else if (bytes.startsWith(Utf16BeBom))
        m_body = std::make_unique<Units<char16_t>>(bytes, Encoding::Utf16Be);
    else
        m_body = std::make_unique<Units<char>>(std::move(bytes));
}

IniText::IniText(IniText&&) noexcept = default;
IniText& IniText::operator=(IniText&&) noexcept = default;
IniText::~IniText() = default;

std::optional<QByteArray> IniText::Value(QByteArrayView section, QByteArrayView key) const
{
    return m_body->Value(section, key);
}

IniText::Changed IniText::WithValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) const
{
    return m_body->WithValue(section, key, value);
}

QByteArray IniText::BlankLine() const { return m_body->BlankLine(); }

bool ReadsBackUnchanged(QByteArrayView value)
{
    if (value.isEmpty())
        return true;
    const bool quoted = value.size() >= 2 && value.front() == value.back()
                        && (value.front() == '\'' || value.front() == '"');
    return !IsBlank(value.front()) && !IsBlank(value.back()) && !quoted;
}
