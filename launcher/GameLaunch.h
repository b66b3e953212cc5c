#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// Starting the game "main.exe" for PLAY. It is looked for beside the
// launcher, then in the current folder, and started in the current folder
// (where its profiles lie) without arguments, as a process of its own that
// outlives the launcher. On a system other than Windows, a Windows program
// (a file that begins with "MZ") is started through Wine: the program named
// by the environment variable WINE, else "wine" on the PATH, with the game's
// absolute path as its argument and the environment passed on unchanged.
// Outside Windows, the output of Wine and the game goes to a log file that
// each start replaces, below $XDG_STATE_HOME (default ~/.local/state).
//
// A game that cannot run does not always fail at once: Wine first sets up
// its prefix, and only then gives up. So the started process is watched
// from the event loop for a while: one that ends with a failure in that
// time has not started the game.
namespace GameLaunch {

inline constexpr const char* GameExecutable = "main.exe";

// How long a started game is watched. Debian's wine 8.0 gives up on a game
// it cannot run after creating a fresh prefix in 12 to 14.3 s on a 2-core
// machine at a load of 5 to 7, in 16 to 25 s at a load of 9, and within
// 3 s with an existing prefix; a game still running after this time has
// started.
inline constexpr std::chrono::milliseconds DefaultWatchTime{30'000};

struct Result {
    // Ended: the game itself ran and ended within the watch with an exit
    // code other than 0 (old games often return one when the player quits).
    // NeedsAdministrator: Windows asked for elevation, and the elevation
    // check refused to start the game so (see SetElevationCheck).
    // AlreadyRunning: a game of that folder runs; nothing was started.
    enum Status { Started, NotFound, NoCurrentFolder, NeedsWine, NeedsWine32, Failed, Ended, NeedsAdministrator,
                  AlreadyRunning };
    Result() = default;
    Result(Status s, QString why = {}, QString code = {})
        : status(s), error(std::move(why)), exitCode(std::move(code))
    {
    }
    Status status = Started;
    QString error;     // Failed: why, in one line or several; Ended: what the game printed
    QString exitCode;  // Ended
};

// Windows refuses CreateProcessW with ERROR_ELEVATION_REQUIRED for a program
// that must run as administrator (its manifest asks for it, or the player
// ticked "Run this program as an administrator"); ShellExecuteExW starts it
// then, asking the player's consent. Given CreateProcessW's error (0: the
// game runs) and the elevation check, asked only after that refusal, this
// says which way the start goes.
inline constexpr unsigned long ElevationRequired = 740;
enum class StartWay { Started, ThroughShell, NeedsAdministrator, Failed };
StartWay WayAfter(unsigned long directError, const std::function<bool()>& elevationCheck);

// One start of the game, and the watch over it.
class GameStart : public QObject {
    Q_OBJECT

public:
    explicit GameStart(QObject* parent = nullptr);
    ~GameStart() override;

    // Started means that the game's process exists and is now watched:
    // Settled follows, once. Any other result says why nothing was started.
    Result Start(const QString& exeFolder);

    // Windows: asked when CreateProcessW refuses the game for want of
    // elevation, before the shell starts it elevated; false stops the start
    // with NeedsAdministrator. The elevated start itself runs off the
    // windows' thread (the player's consent may take a while): Start then
    // says Started at once, the watch begins once the process exists, and
    // a refused consent comes as Settled's failure.
    void SetElevationCheck(std::function<bool()> check) { m_elevationCheck = std::move(check); }

    // Whether the game that Start would start runs already, from whatever
    // launcher: outside Windows, the lock its start left with the game and
    // its log's keeper is held; on Windows, a process runs whose program is
    // that very file.
    static bool GameRuns(const QString& exeFolder);

    // Tests shorten or lengthen the watch where what they check does not
    // hang on its length.
    static void SetWatchTime(std::chrono::milliseconds time);
    static std::chrono::milliseconds WatchTime();

signals:
    // Started: the game still ran at the end of the watch, or ended well.
    // Otherwise why it failed; the process has ended.
    void Settled(const GameLaunch::Result& result);

private:
    // The platform's hold on the game's process; letting it go leaves the
    // game running.
    struct Process;
    struct ReleaseProcess {
        void operator()(Process* process) const;
    };

    // Per platform: whether the current folder, where the game starts,
    // is still there; whether the game found at this path runs; start it
    // and watch its process, which calls ProcessEnded when it ends.
    static bool CurrentFolderExists();
    static bool Running(const QString& game);
    Result StartFound(const QString& game);
#ifdef Q_OS_WIN
    // Watches the started process (a HANDLE, or none).
    void Watch(void* handle);
#endif
    void ProcessEnded();
    void Finish(const Result& result);

    std::unique_ptr<Process, ReleaseProcess> m_process;
    QTimer m_watch;
    std::function<bool()> m_elevationCheck;
    // The shell is starting the game: the watch waits for its process.
    bool m_startPending = false;
};

} // namespace GameLaunch
