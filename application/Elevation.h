#pragma once

#include "IniFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Starting the launcher again as administrator. Where the game reads its
// files in a folder that only an administrator may change
// (GameFiles::Refusal), the launcher saves nothing anywhere else: it says
// why, and offers to start itself again as administrator. The command the
// player gave (the keys of PLAY or OK, a profile to create or delete) is
// handed to the new launcher on its command line, and the new launcher
// carries it out before its windows load: one consent prompt, nothing the
// player chose lost.
namespace Elevation {

// What the new launcher does first, in this order.
struct Handover {
    TIniFile::Changes changes;  // saved to the configuration file at once
    QByteArray createProfile;   // made from the template (8-bit name)
    QString deleteProfile;      // its file's name as the folder spells it ("Bob.st")
    bool play = false;          // then PLAY, as the player pressed it
    bool openProfiles = false;  // then "Manage profiles..."
    QString folder;             // the current folder, where the profiles lie
    qint64 previous = 0;        // the launcher that handed over, which ends
};

// The handover as command-line arguments, and back: nothing when the
// arguments are not a handover. Sections other than the launcher's own
// are not taken back.
QStringList Arguments(const Handover& handover);
std::optional<Handover> FromArguments(const QStringList& arguments);

// The new launcher's first steps, before the windows: it waits (a few
// seconds at most) for the launcher that handed over to end, so that its
// claim on the game folder is free, then moves to the player's folder.
void AwaitPrevious(const Handover& handover);
// Then saves and makes or deletes what the handover says. Failures raise
// as the commands' own do.
void Carry(const Handover& handover, const QString& iniFileName);
// Whether this launcher was started so: it offers no second start.
bool HandedOver();
void SetHandedOver(bool handedOver);

// The offer: why, and whether to start again as administrator. Yes starts
// the launcher so with the handover (folder and previous filled in here)
// and, once the new one runs, ends this one; the windows take no input
// while Windows asks for consent. No, or a start that fails (consent
// refused), saves nothing and says so.
void Offer(const QString& why, Handover handover);

// How the new launcher is started: ShellExecuteExW's "runas" on Windows.
// done gets 0 once it runs, or the system's error code and text. Tests
// watch the arguments instead.
using Starter =
    std::function<void(const QStringList& arguments, std::function<void(unsigned long error, const QString& text)> done)>;
void SetStarter(Starter starter);

} // namespace Elevation
