#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

class QLocalServer;

// One launcher per game folder. A second launcher of the same configuration
// file would start a second copy of the game and replace the first one's
// log; instead it hands over to the running one and ends. The first launcher
// holds a lock file and listens on a local socket (a named pipe on Windows)
// that only its user may reach; a later one finds the lock held and asks the
// running launcher, which comes to the front or says that it is starting the
// game. The lock of a launcher that was killed is stale (its process is
// gone) and taken over at once.
class LauncherInstance : public QObject {
    Q_OBJECT

public:
    // What the running launcher did for a later one.
    enum class Answer { Shown, Starting };
    // Claim's outcome: this launcher runs (First), or it ends because the
    // running one came to the front (Shown), is starting the game
    // (Starting) or does not answer at all (NoAnswer).
    enum class Outcome { First, Shown, Starting, NoAnswer };

    // How long a later launcher waits for the running one's answer: that one
    // answers from its event loop, which a busy machine or a very large
    // configuration file may hold back for seconds.
    static constexpr std::chrono::milliseconds DefaultPatience{15'000};

    explicit LauncherInstance(const QString& iniFileName, QObject* parent = nullptr);
    ~LauncherInstance() override;

    // Starts the first try for the lock on a thread of its own: the lock
    // file is synced to disk, and the rest of start-up need not wait for
    // that. Claim then takes its result.
    void BeginClaim();
    // Where there is no private folder for the lock and the socket, the
    // launcher runs unguarded rather than not at all: First.
    Outcome Claim(std::chrono::milliseconds patience = DefaultPatience);

    // The running launcher's part: called for each later launcher.
    void SetAnswerer(std::function<Answer()> answerer) { m_answerer = std::move(answerer); }

    // Empty where no private folder was found.
    const QString& LockFileName() const { return m_lockFileName; }
    const QString& ServerName() const { return m_serverName; }

private:
    bool Listen();
    void AnswerWaiting();

    QString m_lockFileName;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::future<bool> m_firstTry;
    QLocalServer* m_server = nullptr;
    std::function<Answer()> m_answerer;
};
