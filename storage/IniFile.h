#pragma once

#include "ConfigKeys.h"
#include "LauncherError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class IniText;

// Raised by a write that the file system refuses, and by a write whose
// section, key or value would change the file's structure.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// A save refused before anything was written: the game reads the file
// where only an administrator may change it (GameFiles::SaveRefusal).
class EAdministratorOnly : public EIniFileException {
public:
    using EIniFileException::EIniFileException;
};

// The launcher's configuration file, in the Windows ini format that the game
// reads, read as the game's Windows functions read it (see IniText). Texts
// are the system's 8-bit text and go into the file unchanged (in a UTF-16
// file, converted from and to that text: see SystemText). On Windows the
// file read and written is the one the game sees (see GameFiles). An
// object is one operation: its first read reads the file once and later reads
// use that copy; every save reads the file again under a lock, changes its
// keys and replaces the file at once. Nothing is kept between objects, so
// the file stays the one source of truth for the launcher, its dialog and the
// game.
class TIniFile {
public:
    // The keys a command sets, in its order; Save stores them together.
    class Changes {
    public:
        void WriteString(QByteArrayView section, QByteArrayView key, QByteArrayView value);
        void WriteInteger(QByteArrayView section, QByteArrayView key, int value);
        void Write(const Config::TextKey& k, QByteArrayView value) { WriteString(k.section, k.key, value); }
        void Write(const Config::IntKey& k, int value) { WriteInteger(k.section, k.key, value); }

        // These changes without those that give a key the value it has in
        // shown; but a section named in whole keeps all of its keys when any
        // one of them stays: the game reads them together (a player's device
        // and the bindings made for it).
        Changes Without(const Changes& shown, const std::vector<QByteArray>& whole = {}) const;

        struct Change {
            QByteArray section;
            QByteArray key;
            QByteArray value;
        };
        const std::vector<Change>& List() const { return m_changes; }
        bool IsEmpty() const { return m_changes.empty(); }

    private:
        friend class TIniFile;
        std::vector<Change> m_changes;
    };

    explicit TIniFile(QString fileName);

    const QString& FileName() const { return m_fileName; }

    // The key's value without the blanks around it, cut to 2047 characters;
    // the fallback when the file, the section or the key is missing. Never
    // fails.
    QByteArray ReadString(QByteArrayView section, QByteArrayView key,
                          const QByteArray& fallback) const;
    int ReadInteger(QByteArrayView section, QByteArrayView key, int fallback) const;

    // What the player is told when the file is there but could not be read
    // ("Unable to read <path>: <reason>. ..."), so that the reads gave
    // fallbacks; empty when it was read or is missing. A window that showed
    // such fallbacks says so, and its saves write only what the player
    // changed since: the file's own values are not the fallbacks.
    const QString& ReadError() const;

    // Sets every key of changes with one read of the file under its lock and
    // one replacement: each key's value replaced where it stands, or the key
    // appended after its section's last key, or the section at the end, one
    // key after the other in their order, so that the file is the one that
    // writing them one by one would give. The whole file is replaced at once
    // (see SafeFiles::Update); bytes the launcher does not own are kept. A
    // failure raises "Unable to write to <path>: <reason>" and leaves the file
    // as it was, none of the keys written; where the old bytes could not be
    // put back, the message says so.
    void Save(const Changes& changes);

    // One key saved on its own.
    void WriteString(QByteArrayView section, QByteArrayView key, QByteArrayView value);
    void WriteInteger(QByteArrayView section, QByteArrayView key, int value);

    QByteArray Read(const Config::TextKey& k) const { return ReadString(k.section, k.key, k.fallback); }
    int Read(const Config::IntKey& k) const { return ReadInteger(k.section, k.key, k.fallback); }
    void Write(const Config::TextKey& k, QByteArrayView value) { WriteString(k.section, k.key, value); }
    void Write(const Config::IntKey& k, int value) { WriteInteger(k.section, k.key, value); }

private:
    // The message names path, the file written (m_fileName when empty).
    [[noreturn]] void RaiseWriteError(const QString& reason, bool damaged = false, const QString& path = {}) const;
    const IniText& Text() const;

    QString m_fileName;
    // The file as this object read it first, or as it last wrote it.
    mutable std::shared_ptr<const IniText> m_text;
    mutable QString m_readError;
};

// Whether a value reads back as it was written: a read drops the blanks
// around a value, for the launcher and the game alike, and the game's
// Windows functions also drop one pair of quotes (' or ") around it.
bool ReadsBackUnchanged(QByteArrayView value);

// The integer forms the game accepts: decimal with an optional sign, or
// hexadecimal after "$", "x", "X", "0x" or "0X" (32 bits, taken as signed).
std::optional<int> ParseIniInteger(QByteArrayView text);

// The name with its final extension (from the last "." after the last path
// separator) replaced by ext, or ext appended when it has none.
QString ChangeFileExt(const QString& name, const QString& ext);

// The configuration file of the executable at exePath: "launcher.ini" beside
// "launcher".
QString IniFileNameFor(const QString& exePath);
