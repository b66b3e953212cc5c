#pragma once

// The log of a game started outside Windows: Wine's and the game's two
// outputs, kept in a file of bounded size by a small process of its own,
// the keeper, so that the game never waits for its output, never fails
// writing it, and never loses it when the launcher ends. POSIX only.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace GameLog {

// The file never grows past LogLimit: a long run keeps its first HeadKept
// bytes (how the game and Wine started) and at least the latest TailKept
// bytes (how it ended), with a line between them that says how much was
// left out. 4 MiB holds the whole output of an ordinary run, many thousand
// lines, and is nothing to any disk or editor; a cut copies 1.5 MiB at most.
inline constexpr qint64 LogLimit = 4 << 20;
inline constexpr qint64 HeadKept = 1 << 20;
inline constexpr qint64 TailKept = 3 << 19;
// How the line that stands for the output left out begins.
inline constexpr char LeftOutBegins[] = "[... ";

// A new log for one start, made beside the log's place under a name that
// no other program can guess, and moved into place once the game runs; a
// start that fails at once keeps the previous log. The log's folder must
// be the user's own, writable by no one else, and the log's place a plain
// file or nothing; otherwise there is no log and Problem says why.
class NewLog {
public:
    explicit NewLog(const QString& path);
    ~NewLog();
    NewLog(const NewLog&) = delete;
    NewLog& operator=(const NewLog&) = delete;

    int File() const { return m_file; }  // -1: no log
    const QString& Problem() const { return m_problem; }

    // Gives the new log the log's place; false (Problem says why) when it
    // stays without a name.
    bool Publish();

private:
    void Fail(const QString& problem);

    QString m_path;
    QString m_problem;
    QByteArray m_name;
    QByteArray m_temporary;
    int m_folder = -1;
    int m_file = -1;
    bool m_published = false;
};

// The launcher's side of the keeper: the process that takes the game's
// outputs and writes them to the log for the game's whole run. It ends once
// every program that holds the outputs (the game, and Wine's own helpers)
// has ended, the log is written and the launcher no longer asks; it
// outlives the launcher.
class Keeper {
public:
    Keeper() = default;
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Starts the keeper on the log file (-1: none, the output is kept only
    // for the report). It holds the game's lock (-1: none) until the game's
    // outputs are let go. Empty, or why it could not be started.
    QString Start(int file, int lock);
    // What the game writes to: both of its outputs, a file that never makes
    // a write wait or fail, whatever becomes of the keeper.
    int GameOutput() const { return m_gameOutput; }
    // Once the game holds its outputs; before, a keeper whose game did not
    // start would wait for ever.
    void ReleaseGameOutput();

    struct Report {
        bool answered = false;
        int writeError = 0;  // why the file stopped being written, or 0
        QByteArray output;   // the first and the latest output
    };
    // Once the game has ended: everything it wrote is read first.
    Report Ask();

private:
    int m_gameOutput = -1;
    int m_control = -1;
};

} // namespace GameLog
