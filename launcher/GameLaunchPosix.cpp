// The POSIX side of GameLaunch.h. The game, or Wine with the game, starts
// as a fresh program would, whatever the launcher has set for itself: in a
// session of its own, every signal at its default action and none blocked,
// nothing to read, no descriptor of the launcher's, its two outputs given
// to the log's keeper (GameLog.h). Its end is seen from the event loop
// through a pidfd.
//
// What it reads is an empty file, the game's lock: a descriptor locked
// (flock) by the launcher, which the game, every program it starts and the
// log's keeper hold until they end. While any of them runs, a later PLAY
// of any launcher finds the lock taken and starts nothing.
#include "GameLaunch.h"

#include "GameLog.h"
#include "LauncherError.h"
#include "RuntimeFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace GameLaunch {

namespace {

// The processor a Windows program was built for, from its PE header.
enum class Machine { Unknown, X86, X64 };

struct Program {
    bool windows = false;  // begins with "MZ"
    Machine machine = Machine::Unknown;
};

Program ReadProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray dos = file.read(64);
    if (!dos.startsWith("MZ"))
        return {};
    Program program{true, Machine::Unknown};
    // The DOS header's last field is where the PE header begins; its
    // machine field follows the "PE\0\0" signature.
    if (dos.size() < 64 || !file.seek(qFromLittleEndian<quint32>(dos.constData() + 0x3C)))
        return program;
    const QByteArray pe = file.read(6);
    if (pe.size() == 6 && pe.startsWith(QByteArray("PE\0\0", 4))) {
        switch (qFromLittleEndian<quint16>(pe.constData() + 4)) {
        case 0x014C: program.machine = Machine::X86; break;
        case 0x8664: program.machine = Machine::X64; break;
        default: break;
        }
    }
    return program;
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

// The log's name is the desktop entry's: the first 16 hexadecimal digits
// of the SHA-256 of the game folder's real path.
QString LogFileFor(const QString& gameFolder)
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QByteArray folder = QFile::encodeName(QFileInfo(gameFolder).canonicalFilePath());
    const QByteArray id = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return state + QStringLiteral("/torva-launcher/torva-launcher-%1.log").arg(QString::fromLatin1(id));
}

// Wine's debug lines that explain nothing to a player ("fixme:") are left
// out unless the player chose otherwise. For a 32-bit game, Wine's module
// errors are asked for whatever the player chose: without its 32-bit part,
// Wine says so only there, and ends as if all went well.
QByteArray WineDebugFor(Machine machine)
{
    const QByteArray chosen = qgetenv("WINEDEBUG");
    if (chosen.isEmpty())
        return QByteArrayLiteral("fixme-all");
    if (machine == Machine::X86)
        return chosen + ",err+module";
    return chosen;
}

// The launcher's environment, with the given variables set.
std::vector<QByteArray> EnvironmentWith(const std::vector<std::pair<QByteArray, QByteArray>>& set)
{
    std::vector<QByteArray> environment;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        const bool replaced = std::any_of(set.begin(), set.end(),
                                          [&](const auto& pair) { return entry.startsWith(pair.first + '='); });
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : set)
        environment.push_back(name + '=' + value);
    return environment;
}

// Returns 0 or the error that kept the program from starting. Without an
// output (-1), the program writes to nowhere; without an input (-1), it
// reads /dev/null.
int Spawn(const QStringList& command, std::vector<QByteArray> environment, int input, int output, pid_t* pid)
{
    std::vector<QByteArray> args;
    for (const QString& arg : command)
        args.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (QByteArray& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The output and the input are numbered above 2 here: only the keeper
    // is handed 0 to 5.
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int error = ::posix_spawn(pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// What Wine prints on every start, whatever happens next: Debian's wrapper
// script names the 32-bit part it lacks, even for a 64-bit game.
bool IsWineNotice(const QString& line)
{
    static const char* const notices[] = {
        "it looks like wine32 is missing",
        "multiarch needs to be enabled first",
        "execute \"dpkg --add-architecture i386",
        "apt-get install wine32",
        "as root, please execute \"apt-get install wine32",
    };
    return std::any_of(std::begin(notices), std::end(notices),
                       [&](const char* notice) { return line.startsWith(QLatin1String(notice)); });
}

bool IsPrefixMade(const QString& line) { return line.startsWith(QLatin1String("wine: created the configuration directory")); }

bool IsPrefixUpdated(const QString& line)
{
    return line.startsWith(QLatin1String("wine: configuration in ")) && line.endsWith(QLatin1String("has been updated."));
}

// Wine's debug lines: "0024:err:module:import_dll ...", the thread's number
// first when Wine has one.
const QRegularExpression& DebugLine()
{
    static const QRegularExpression line(QStringLiteral("^(?:[0-9a-f]{4,}:)*(fixme|err|warn|trace):"));
    return line;
}

bool SaysWhatFailed(const QString& line)
{
    static const QRegularExpression words(QStringLiteral("error|fail|cannot|could not|not found"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch debug = DebugLine().match(line);
    if (debug.hasMatch())
        return debug.captured(1) == QLatin1String("err");
    return line.startsWith(QLatin1String("wine: ")) || words.match(line).hasMatch();
}

// A line of a message box: a longer one would make the box wider than any
// screen.
QString Shortened(const QString& line)
{
    constexpr qsizetype Longest = 200;
    return line.size() <= Longest ? line : line.left(Longest - 1) + QChar(0x2026);
}

// The lines of Wine's and the game's output that say why a start failed:
// the error lines, else the last lines printed, at most five, each cut to
// a length a message can show; never a notice Wine prints on every start,
// nor what it printed while making a new prefix, which it does on a first
// start whatever the game, nor the keeper's note of what it left out.
QStringList ReasonLines(const QByteArray& output)
{
    QStringList lines;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    const auto made = std::find_if(lines.begin(), lines.end(), IsPrefixMade);
    if (made != lines.end()) {
        const auto updated = std::find_if(made, lines.end(), IsPrefixUpdated);
        lines.erase(made, updated == lines.end() ? made + 1 : updated + 1);
    }
    lines.removeIf([](const QString& line) {
        const QRegularExpressionMatch debug = DebugLine().match(line);
        return IsWineNotice(line) || IsPrefixMade(line) || IsPrefixUpdated(line)
            || line.startsWith(QLatin1String(GameLog::LeftOutBegins))
            || (debug.hasMatch() && debug.captured(1) == QLatin1String("fixme"));
    });
    QStringList errors = lines;
    errors.removeIf([](const QString& line) { return !SaysWhatFailed(line); });
    QStringList reason = errors.isEmpty() ? lines : errors;
    reason = reason.mid(std::max<qsizetype>(0, reason.size() - 5));
    for (QString& line : reason)
        line = Shortened(line);
    return reason;
}

// Debian's wrapper says so on every start; Wine itself, when it tries to
// run a 32-bit program without its 32-bit part, fails to load that part.
bool ReportsMissingWine32(const QByteArray& output)
{
    return output.contains("it looks like wine32 is missing") || output.contains("load_wow64_ntdll failed");
}

// The game's lock: named after the game folder's identity, in the
// launcher's private folder. Empty where there is none.
QByteArray GameLockFor(const QString& game)
{
    const QString folder = RuntimeFolder::Path();
    if (folder.isEmpty())
        return {};
    return QFile::encodeName(folder + QStringLiteral("/torva-launcher-")
                             + RuntimeFolder::KeyOf(QFileInfo(game).absolutePath()) + QStringLiteral(".game"));
}

// The game's lock taken for a start: its descriptor (read-only, as the
// game's input), -1 where there is no lock to take, or -2 while a game of
// that folder runs.
int TakeGameLock(const QString& game)
{
    const QByteArray path = GameLockFor(game);
    if (path.isEmpty())
        return -1;
    int lock = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0 && lock <= STDERR_FILENO) {
        // Above the numbers it is to take in the game.
        const int moved = ::fcntl(lock, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(lock);
        lock = moved;
    }
    if (lock < 0)
        return -1;
    struct stat st {};
    if (::fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        // Not the empty file the game is to read: no lock rather than that.
        ::close(lock);
        return -1;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0)
        return lock;
    const int error = errno;
    ::close(lock);
    return error == EWOULDBLOCK ? -2 : -1;
}

} // namespace

struct GameStart::Process {
    pid_t pid = -1;
    bool throughWine = false;
    Machine machine = Machine::Unknown;
    GameLog::Keeper keeper;  // asked for the output when the process ends
    QString log;             // the log's path
    QString logProblem;      // why there is no log, if there is none
    int pidfd = -1;
    QObject* watcher = nullptr;  // a notifier on the pidfd, or a timer without one

    ~Process()
    {
        // The watcher may be the one reporting the end right now.
        if (auto* notifier = qobject_cast<QSocketNotifier*>(watcher))
            notifier->setEnabled(false);
        if (auto* timer = qobject_cast<QTimer*>(watcher))
            timer->stop();
        if (watcher)
            watcher->deleteLater();
        if (pidfd >= 0)
            ::close(pidfd);
    }
};

void GameStart::ReleaseProcess::operator()(Process* process) const { delete process; }

bool GameStart::Running(const QString& game)
{
    const QByteArray path = GameLockFor(game);
    if (path.isEmpty())
        return false;
    const int lock = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0)
        return false;
    const bool held = ::flock(lock, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(lock);
    return held;
}

// A removed folder can stay the current folder; the system then no longer
// knows its path.
bool GameStart::CurrentFolderExists()
{
    std::vector<char> path(4096);
    return ::getcwd(path.data(), path.size()) != nullptr || errno != ENOENT;
}

Result GameStart::StartFound(const QString& game)
{
    std::unique_ptr<Process, ReleaseProcess> process(new Process);
    QStringList command{game};
    const Program program = ReadProgram(game);
    if (program.windows) {
        const QString wine = FindWine();
        if (wine.isEmpty())
            return {Result::NeedsWine, {}};
        command.prepend(wine);
        process->throughWine = true;
        process->machine = program.machine;
    }
    // Taken before anything else: a game that runs keeps its log as well.
    const int lock = TakeGameLock(game);
    if (lock == -2)
        return {Result::AlreadyRunning, {}};
    const auto releaseLock = qScopeGuard([lock] {
        if (lock >= 0)
            ::close(lock);  // the game and the keeper hold it now, or no one
    });
    process->log = LogFileFor(QFileInfo(game).absolutePath());
    GameLog::NewLog log(process->log);
    process->logProblem = log.Problem();
    const QString keeperProblem = process->keeper.Start(log.File(), lock);
    if (!keeperProblem.isEmpty())
        process->logProblem = keeperProblem;
    std::vector<QByteArray> environment = EnvironmentWith({});
    if (process->throughWine)
        environment = EnvironmentWith({{"WINEDEBUG", WineDebugFor(process->machine)}});
    const int error = Spawn(command, std::move(environment), lock, process->keeper.GameOutput(), &process->pid);
    // Only the game holds its outputs now: the keeper ends when it does.
    process->keeper.ReleaseGameOutput();
    if (error)
        return {Result::Failed, SystemErrorText(error)};
    if (keeperProblem.isEmpty() && log.File() >= 0 && !log.Publish())
        process->logProblem = log.Problem();

    process->pidfd = int(::syscall(SYS_pidfd_open, process->pid, 0));
    if (process->pidfd >= 0) {
        auto* notifier = new QSocketNotifier(process->pidfd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { ProcessEnded(); });
        process->watcher = notifier;
    } else {
        // A kernel older than 5.3 has no pidfd: the process is asked now
        // and then instead.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { ProcessEnded(); });
        timer->start(100);
        process->watcher = timer;
    }
    m_process = std::move(process);
    return {};
}

void GameStart::ProcessEnded()
{
    if (!m_process)
        return;
    const Process& process = *m_process;
    int status = 0;
    pid_t ended;
    do
        ended = ::waitpid(process.pid, &status, WNOHANG);
    while (ended < 0 && errno == EINTR);
    if (ended == 0)
        return;
    if (ended < 0) {
        // Reaped elsewhere: how it ended cannot be known.
        Finish({});
        return;
    }
    const GameLog::Keeper::Report report = m_process->keeper.Ask();
    const QByteArray& output = report.output;
    // Wine without its 32-bit part runs nothing of a 32-bit game, yet
    // Debian's wine 8.0 then ends with status 0.
    if (process.throughWine && process.machine == Machine::X86 && ReportsMissingWine32(output)) {
        Finish({Result::NeedsWine32, {}});
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        Finish({});
        return;
    }
    // The game's own exit code. Wine's is the game's or Wine's own, which
    // cannot be told apart; 126 and 127 say that the system (the loader, a
    // shell) could not run the program at all.
    const bool gameEnded = !process.throughWine && WIFEXITED(status) && WEXITSTATUS(status) != 126
                           && WEXITSTATUS(status) != 127;
    const QString who = process.throughWine ? QStringLiteral("Wine") : QStringLiteral("it");
    QStringList why{WIFEXITED(status)
                        ? QStringLiteral("%1 ended with exit status %2.").arg(who).arg(WEXITSTATUS(status))
                        : QStringLiteral("%1 was ended by signal %2 (%3).")
                              .arg(who)
                              .arg(WTERMSIG(status))
                              .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))))};
    if (gameEnded)
        why.clear();
    why << ReasonLines(output);
    QString logProblem = process.logProblem;
    if (logProblem.isEmpty() && report.writeError)
        logProblem = SystemErrorText(report.writeError);
    if (logProblem.isEmpty())
        why << QStringLiteral("The output is kept in %1.").arg(process.log);
    else
        why << QStringLiteral("The output could not be written to %1: %2.").arg(process.log, logProblem);
    if (gameEnded)
        Finish({Result::Ended, why.join(u'\n'), QString::number(WEXITSTATUS(status))});
    else
        Finish({Result::Failed, why.join(u'\n')});
}

} // namespace GameLaunch
