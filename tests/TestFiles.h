#pragma once

// Small files for the tests: written whole, read back whole; and, where the
// system has them, a file size limit to make writes fail and a count of a
// file's replacements.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <optional>

#include <chrono>

#ifdef Q_OS_WIN
#include "LauncherError.h"

#include <QProcess>

#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace TestFiles {

// A file the launcher begins: its line ends are the system's own.
inline QByteArray Begun(QByteArray text)
{
#ifdef Q_OS_WIN
    text.replace("\n", "\r\n");
#endif
    return text;
}

// The errors the tests bring about, and what the system says of each in the
// words the launcher shows: its own error text, no full stop.
enum class Error { NotFound, PathNotFound, IsFolder, AccessDenied, NotAProgram };

inline QString SystemSays(Error error)
{
#ifdef Q_OS_WIN
    // A folder opened as a file is refused as access denied.
    return WindowsErrorText(error == Error::NotFound       ? ERROR_FILE_NOT_FOUND
                            : error == Error::PathNotFound ? ERROR_PATH_NOT_FOUND
                            : error == Error::NotAProgram  ? ERROR_BAD_EXE_FORMAT
                                                           : ERROR_ACCESS_DENIED);
#else
    switch (error) {
    case Error::NotFound:
    case Error::PathNotFound:
        return QStringLiteral("No such file or directory");
    case Error::IsFolder:
        return QStringLiteral("Is a directory");
    case Error::NotAProgram:
        return QStringLiteral("Exec format error");
    case Error::AccessDenied:
        break;
    }
    return QStringLiteral("Permission denied");
#endif
}

// Gives the existing file a second name.
inline bool MakeHardLink(const QString& existing, const QString& other)
{
#ifdef Q_OS_WIN
    return CreateHardLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(other).utf16()),
                           reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(existing).utf16()), nullptr);
#else
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(other).constData()) == 0;
#endif
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Another program holding an existing file for a while, as a virus scanner
// or a backup tool does: on Windows the tests' hold_file, which opens it
// without read sharing; elsewhere a child that holds a write lease on it,
// which makes the launcher's opens fail with EWOULDBLOCK until it lets go.
// It lets go after the time given, or when Release is called.
class FileHolder {
public:
    explicit FileHolder(const QString& path, std::optional<std::chrono::milliseconds> time = std::nullopt)
    {
#ifdef Q_OS_WIN
        QStringList args{QDir::toNativeSeparators(path)};
        if (time)
            args << QString::number(time->count());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(HOLD_FILE), args);
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30'000)) {
        }
        m_holds = m_process.readLine().trimmed() == "held";
#else
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        const QByteArray name = QFile::encodeName(path);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            alarm(120);
            // The kernel tells a lease holder with SIGIO that an open waits.
            signal(SIGIO, SIG_IGN);
            const int fd = open(name.constData(), O_RDWR);
            const bool held = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
            if (write(ready[1], held ? "held" : "none", 4) != 4 || !held)
                _exit(1);
            if (time) {
                usleep(useconds_t(time->count() * 1000));
            } else {
                char c;
                while (read(release[0], &c, 1) > 0 || errno == EINTR) {
                }
            }
            fcntl(fd, F_SETLEASE, F_UNLCK);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char word[4] = {};
        ssize_t n;
        while ((n = read(ready[0], word, sizeof word)) < 0 && errno == EINTR) {
        }
        close(ready[0]);
        m_holds = n == 4 && QByteArray(word, 4) == "held";
#endif
    }
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Holds() const { return m_holds; }

    // Lets the file go, and returns once it has.
    void Release()
    {
#ifdef Q_OS_WIN
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            m_process.waitForFinished(30'000);
        }
#else
        if (m_release >= 0)
            close(m_release);
        m_release = -1;
        if (m_pid > 0)
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        m_pid = -1;
#endif
    }

    // What the system says of an open of a held file.
    static QString Reason()
    {
#ifdef Q_OS_WIN
        return WindowsErrorText(ERROR_SHARING_VIOLATION);
#else
        return QString::fromLocal8Bit(strerror(EWOULDBLOCK));
#endif
    }

private:
    bool m_holds = false;
#ifdef Q_OS_WIN
    QProcess m_process;
#else
    pid_t m_pid = -1;
    int m_release = -1;
#endif
};

#ifndef Q_OS_WIN
// While it lives, writes of this process past the given file size fail
// with "File too large" (SIGXFSZ ignored) instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_old.rlim_max};
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool IsSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_set = false;
};

// Counts the new files moved over a file's name from the moment it is made:
// each one is a replacement of the file, a save. The system notes each move
// as it happens, so the count needs no waiting.
class Replacements {
public:
    explicit Replacements(const QString& path)
        : m_name(QFile::encodeName(QFileInfo(path).fileName()))
        , m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            // The moves away from the temporary name too: the system merges an
            // event with the one queued just before it when both are alike.
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                        IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~Replacements()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;

    bool IsWatching() const { return m_watch >= 0; }

    // The replacements so far; -1 when the folder could not be watched.
    int Count()
    {
        if (m_watch < 0)
            return -1;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && QByteArray(event->name) == m_name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    int m_watch = -1;
    int m_count = 0;
};
#endif

} // namespace TestFiles
