#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

// The configuration file's text, read the way the game's Windows profile
// functions read it: 8-bit text (a UTF-8 byte-order mark skipped), or UTF-16
// in either byte order after its mark, kept as 16-bit units so that units
// the launcher does not own (unpaired surrogates, an odd last byte) survive.
// CR LF, LF, a lone CR and CR CR LF all end a line. The text is parsed once,
// when the object is made; its lookups then touch only the section asked for.
class IniText {
public:
    explicit IniText(QByteArray bytes = {});
    IniText(IniText&&) noexcept;
    IniText& operator=(IniText&&) noexcept;
    ~IniText();

    // The key's value without the blanks around it, cut to 2047 characters;
    // in the system's 8-bit text when the file is UTF-16 (on Windows as the
    // game's ANSI functions convert it). Nothing when the section or key is
    // missing.
    std::optional<QByteArray> Value(QByteArrayView section, QByteArrayView key) const;

    // The file's bytes with the key set to value: replaced where it stands,
    // or appended after its section's last key, or in a new section at the
    // end. Every other byte stays, apart from a UTF-8 byte-order mark, which
    // is dropped. For a UTF-16 file the names and the value are the system's
    // 8-bit text (UTF-8 here, the ANSI code page on Windows); text that
    // would not come back the same is refused with the reason in problem.
    struct Changed {
        QByteArray bytes;
        QString problem;
    };
    Changed WithValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) const;

    // An empty line in the file's encoding, to fill a rewrite that is
    // shorter than the file it overwrites.
    QByteArray BlankLine() const;

    class Body;

private:
    std::unique_ptr<Body> m_body;
};
