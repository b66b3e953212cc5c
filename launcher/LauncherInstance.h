#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// One launcher per game folder. A second launcher of the same configuration
// file would start a second copy of the game and replace the first one's
// log; instead it hands over to the running one and ends. A later launcher
// asks the running one, which comes to the front or says that it is
// starting the game.
//
// Outside Windows the first launcher holds a lock (flock) on a file and
// listens on a Unix socket beside it, in a folder that only its user may
// enter (RuntimeFolder). On Windows it holds a file of the user's local
// application data open without sharing, and listens on a named pipe open
// to the user alone. Either way the system lets a killed launcher's lock
// go, and a later launcher trusts only an answer of the same user's.
class LauncherInstance : public QObject {
    Q_OBJECT

public:
    // What the running launcher did for a later one.
    enum class Answer { Shown, Starting };
    // Claim's outcome: this launcher runs (First), or it ends because the
    // running one came to the front (Shown), is starting the game
    // (Starting), does not answer at all (NoAnswer), or runs in another
    // session of the same user, whose window cannot come to this one's
    // screen (OtherSession, Windows only).
    enum class Outcome { First, Shown, Starting, NoAnswer, OtherSession };

    // How long a later launcher waits for the running one's answer: that one
    // answers from its event loop, which a busy machine or a very large
    // configuration file may hold back for seconds.
    static constexpr std::chrono::milliseconds DefaultPatience{15'000};

    explicit LauncherInstance(const QString& iniFileName, QObject* parent = nullptr);
    ~LauncherInstance() override;

    // Where the lock or the channel cannot be had (no private folder, a
    // pipe name taken by another user), the launcher runs unguarded rather
    // than not at all: First.
    Outcome Claim(std::chrono::milliseconds patience = DefaultPatience);

    // The running launcher's part: called for each later launcher.
    void SetAnswerer(std::function<Answer()> answerer) { m_answerer = std::move(answerer); }

    // The lock file and the socket's path or the pipe's name; empty where
    // there is no private folder.
    const QString& LockFileName() const { return m_lockFileName; }
    const QString& ServerName() const { return m_serverName; }

private:
    static constexpr char ShownReply[] = "shown\n";
    static constexpr char StartingReply[] = "starting\n";

    struct Server;
    // 0, or the system's error that keeps this launcher from listening.
    int Listen();
    Answer AnswerNow() const { return m_answerer ? m_answerer() : Answer::Shown; }

    QString m_lockFileName;
    QString m_serverName;
    std::unique_ptr<Server> m_server;
    std::function<Answer()> m_answerer;
};
