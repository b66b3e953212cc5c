// What starting the game means on every platform: where the game is looked
// for, and how long its start is watched. GameLaunchPosix.cpp and
// GameLaunchWindows.cpp start and watch the process.
#include "GameLaunch.h"

#include <QDir>
#include <QFileInfo>

namespace GameLaunch {

namespace {

std::chrono::milliseconds& WatchTimeSet()
{
    static std::chrono::milliseconds time = DefaultWatchTime;
    return time;
}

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

} // namespace

GameStart::GameStart(QObject* parent)
    : QObject(parent)
{
    m_watch.setSingleShot(true);
    connect(&m_watch, &QTimer::timeout, this, [this] { Finish({}); });
}

GameStart::~GameStart() = default;

StartWay WayAfter(unsigned long directError, const std::function<bool()>& elevationCheck)
{
    if (directError == 0)
        return StartWay::Started;
    if (directError != ElevationRequired)
        return StartWay::Failed;
    return !elevationCheck || elevationCheck() ? StartWay::ThroughShell : StartWay::NeedsAdministrator;
}

bool GameStart::GameRuns(const QString& exeFolder)
{
    const QString game = FindGame(exeFolder);
    return !game.isEmpty() && Running(game);
}

void GameStart::SetWatchTime(std::chrono::milliseconds time) { WatchTimeSet() = time; }

std::chrono::milliseconds GameStart::WatchTime() { return WatchTimeSet(); }

Result GameStart::Start(const QString& exeFolder)
{
    if (!CurrentFolderExists())
        return {Result::NoCurrentFolder, {}};
    const QString game = FindGame(exeFolder);
    if (game.isEmpty())
        return {Result::NotFound, {}};
    if (Running(game))
        return {Result::AlreadyRunning, {}};
    Result result = StartFound(game);
    if (result.status == Result::Started && !m_startPending)
        m_watch.start(WatchTime());
    return result;
}

void GameStart::Finish(const Result& result)
{
    m_watch.stop();
    m_process.reset();
    emit Settled(result);
}

} // namespace GameLaunch
