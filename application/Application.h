#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

// What the launcher asks of its application object: the title, the standard
// error box, plain message boxes and the end of the process.
namespace Application {

inline constexpr const char* DefaultTitle = "TORVA Launcher";

void SetTitle(const QString& title);
const QString& Title();

// Before the application object exists: on Windows, the windows platform
// draws text with Qt's own FreeType engine, the one the layouts were
// measured with on every platform. Windows' own engine gives other widths
// (different again under Wine) and runs captions into their lists. A
// platform chosen with options of its own is left as it is. Returns whether
// the choice was made here, so that it can be taken back from the
// environment the game inherits.
bool ChooseFontEngine();
void ForgetFontEngineChoice();

// The style and font the window layouts were drawn for: 11-pixel sans
// characters, group titles on the frame line.
void ApplyLook();

// The frame of the launcher's dialogs: a title and a close button, no help
// or size buttons. Given at construction: flags set afterwards make Qt place
// the window anew.
inline constexpr Qt::WindowFlags DialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// The standard error box: the launcher's own errors show their message with
// a "." added; any other exception shows an empty box.
void ShowException(std::exception_ptr error);

// Runs an event handler, showing whatever it raises in the error box: no
// exception may unwind through Qt's event loop.
void Guarded(const std::function<void()>& handler);

// Connects a signal to a handler that runs guarded, the way every event
// handler of the launcher runs.
template <class Sender, class Signal, class Receiver>
void ConnectGuarded(Sender* sender, Signal signal, Receiver* receiver, void (Receiver::*handler)())
{
    QObject::connect(sender, signal, receiver,
                     [receiver, handler] { Guarded([receiver, handler] { (receiver->*handler)(); }); });
}

// A modal box without an icon, as the launcher's own messages are.
QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                       QMessageBox::StandardButtons buttons);

// The launcher's own error messages: caption "Error", one OK button.
void ShowError(const QString& text);

// Ends the launcher with the given status once the running handler returns;
// from then on no input reaches its windows. Tests replace the ending to
// watch it.
void Exit(int status);
void SetExitHandler(std::function<void(int)> handler);

} // namespace Application
