#pragma once

#include "LauncherInstance.h"

#include <functional>
#include <memory>

class QString;

class TMainForm;
class TConfigFrm;

// The launcher's two windows, created once at start-up and kept until the
// end. Declared in this order so that the dialog, a child of the main
// window, is destroyed first.
struct LauncherForms {
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TConfigFrm> configForm;

    LauncherForms();
    LauncherForms(LauncherForms&&) noexcept;
    ~LauncherForms();
};

// The main window, then the settings dialog, each followed by its creation
// handler; an error in a creation handler is shown and creation goes on.
// exePath is the launcher's real path (tests place it in a game folder).
LauncherForms CreateForms(const QString& exePath);

// The running launcher's answer to later ones: its window comes to the
// front, or it says that it is starting the game.
void AnswerLaterLaunchers(LauncherInstance& instance, TMainForm& mainForm);

// The whole run: the application object, the windows and the message loop.
// Every end returns 0. beforeRun lets the benchmark watch the shown window.
int RunLauncher(int argc, char** argv, const std::function<void(TMainForm&)>& beforeRun = {});
