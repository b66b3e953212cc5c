#include "GameLaunch.h"

#include "LauncherError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <QStandardPaths>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace GameLaunch {

namespace {

// A program found on the search path is not the game: only these two
// folders count.
QString FindGame(const QString& exeFolder)
{
    const QString places[] = {exeFolder, QDir::currentPath()};
    for (const QString& place : places) {
        const QFileInfo game(QDir(place).filePath(QString::fromLatin1(GameExecutable)));
        if (game.isFile())
            return game.absoluteFilePath();
    }
    return {};
}

#ifdef Q_OS_WIN

Result Start(const QString& game)
{
    QProcess process;
    process.setProgram(game);
    process.setWorkingDirectory(QDir::currentPath());
    if (!process.startDetached())
        return {Result::Failed, process.errorString()};
    return {};
}

#else

Result Failure(int error)
{
    return {Result::Failed, SystemErrorText(error)};
}

bool IsWindowsProgram(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "MZ";
}

// WINE may name a program on the PATH or give a path of its own; empty
// counts as not set, as in Wine's own scripts.
QString FindWine()
{
    QString wine = qEnvironmentVariable("WINE");
    if (wine.isEmpty())
        wine = QStringLiteral("wine");
    if (wine.contains(u'/'))
        return QFileInfo::exists(wine) ? QFileInfo(wine).absoluteFilePath() : QString();
    return QStandardPaths::findExecutable(wine);
}

// A file for Wine's error output that nobody else can open and that
// vanishes with its last reader: the game may write to it for as long as it
// runs, long after the launcher has gone, where a pipe would break.
int OpenErrorFile()
{
    QByteArray path = QFile::encodeName(QDir::tempPath()) + "/torva-wine-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(path.constData());
    return fd;
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

pid_t WaitFor(pid_t pid, int* status, int options)
{
    pid_t r;
    do
        r = ::waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

// Starts the program in a session of its own, in the current folder, with
// the launcher's environment. Returns the child's id once the program has
// replaced it, or the error that made exec fail. errorFd, when given,
// becomes the program's standard error.
Result Spawn(const QStringList& command, int errorFd, pid_t* pid)
{
    // Everything the child needs is made before fork: between fork and exec
    // it may only make async-signal-safe calls.
    std::vector<QByteArray> args;
    for (const QString& arg : command)
        args.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;

    // Closed by a successful exec; otherwise it carries exec's error.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return Failure(errno);
    const FdCloser readEnd{report[0]};
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[1]);
        return Failure(error);
    }
    if (child == 0) {
        ::setsid();
        if (errorFd >= 0)
            ::dup2(errorFd, STDERR_FILENO);
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        ::execv(argv[0], argv.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do
        n = ::read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof error)) {
        WaitFor(child, nullptr, 0);
        return Failure(error);
    }
    *pid = child;
    return {};
}

QString FirstLine(int fd)
{
    QByteArray bytes(4096, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    bytes.truncate(n > 0 ? n : 0);
    const qsizetype end = bytes.indexOf('\n');
    return QString::fromLocal8Bit(end >= 0 ? bytes.left(end) : bytes).trimmed();
}

// Wine that ends with a failure within the grace time has not started the
// game; one that ends well or still runs then has.
Result WatchWine(pid_t pid, int errorFd)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WineGraceMs);
    for (;;) {
        int status = 0;
        const pid_t r = WaitFor(pid, &status, WNOHANG);
        if (r < 0)
            return {};  // reaped elsewhere: nothing more to learn
        if (r == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return {};
            QString line = errorFd >= 0 ? FirstLine(errorFd) : QString();
            if (line.isEmpty())
                line = WIFEXITED(status)
                    ? QStringLiteral("Wine ended with exit status %1").arg(WEXITSTATUS(status))
                    : QStringLiteral("Wine was ended by signal %1").arg(WTERMSIG(status));
            return {Result::Failed, line};
        }
        if (Clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Result Start(const QString& game)
{
    pid_t pid = 0;
    if (!IsWindowsProgram(game))
        return Spawn({game}, -1, &pid);
    const QString wine = FindWine();
    if (wine.isEmpty())
        return {Result::NeedsWine, {}};
    const FdCloser errors{OpenErrorFile()};
    Result started = Spawn({wine, game}, errors.fd, &pid);
    if (started.status != Result::Started)
        return started;
    return WatchWine(pid, errors.fd);
}

#endif

} // namespace

Result StartGame(const QString& exeFolder)
{
    const QString game = FindGame(exeFolder);
    if (game.isEmpty())
        return {Result::NotFound, {}};
    return Start(game);
}

} // namespace GameLaunch
