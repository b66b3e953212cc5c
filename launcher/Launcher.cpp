#include "Launcher.h"

#include "Application.h"
#include "Artwork.h"
#include "Elevation.h"
#include "IniFile.h"
#include "LauncherInstance.h"
#include "MainUnit.h"
#include "SettingsUnit.h"

#include <QApplication>
#include <QScreen>

#include <csignal>
#include <optional>

LauncherForms::LauncherForms() = default;
LauncherForms::LauncherForms(LauncherForms&&) noexcept = default;

LauncherForms::~LauncherForms() = default;

LauncherForms CreateForms(const QString& exePath)
{
    LauncherForms forms;
    forms.mainForm = std::make_unique<TMainForm>(exePath);
    Application::Guarded([&] { forms.mainForm->FormCreate(); });
    forms.configForm = std::make_unique<TConfigFrm>(forms.mainForm->IniFileName(), forms.mainForm.get());
    Application::Guarded([&] { forms.configForm->FormCreate(); });
    forms.mainForm->SetConfigForm(forms.configForm.get());
    return forms;
}

namespace {

// Before any window: whether another launcher of this game folder runs and
// this one is to end. It then came to the front, or the player is told that
// it is starting the game (or that it does not answer).
bool HandOver(LauncherInstance& instance)
{
    switch (instance.Claim()) {
    case LauncherInstance::Outcome::First:
        return false;
    case LauncherInstance::Outcome::Shown:
        return true;
    case LauncherInstance::Outcome::Starting:
        Application::MessageBox(QStringLiteral("The game is being started. Please wait a moment."),
                                Application::Title(), QMessageBox::Ok);
        return true;
    case LauncherInstance::Outcome::NoAnswer:
        Application::ShowError(QStringLiteral("TORVA Launcher already runs for this game folder, but it does not "
                                              "answer. End it, then start the launcher again."));
        return true;
    case LauncherInstance::Outcome::OtherSession:
        Application::ShowError(QStringLiteral("TORVA Launcher already runs for this game folder in another session "
                                              "of yours. Use it there, or end it, then start the launcher again."));
        return true;
    }
    return false;
}

} // namespace

void AnswerLaterLaunchers(LauncherInstance& instance, TMainForm& mainForm)
{
    instance.SetAnswerer([&mainForm] {
        return mainForm.BringForward() ? LauncherInstance::Answer::Shown : LauncherInstance::Answer::Starting;
    });
}

int RunLauncher(int argc, char** argv, const std::function<void(TMainForm&)>& beforeRun)
{
#ifdef SIGXFSZ
    // A file size limit makes a configuration write fail with an error the
    // player sees, instead of ending the launcher.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGCHLD
    // Started with SIGCHLD ignored, as some shells and services do, the
    // launcher could never learn how the game's start ended.
    std::signal(SIGCHLD, SIG_DFL);
#endif
    // The launcher brings its own style, font and colours; the desktop's
    // settings would change none of them, but taking them would load the
    // desktop's theme (GTK's under GNOME) at every start.
    QGuiApplication::setDesktopSettingsAware(false);
    const bool engineChosen = Application::ChooseFontEngine();
    QApplication app(argc, argv);
    if (engineChosen)
        Application::ForgetFontEngineChoice();
    Application::Guarded([&] {
        const QString exePath = QCoreApplication::applicationFilePath();
        // Started again as administrator by a launcher that could not save:
        // that one ends first, then its command is carried out here.
        const std::optional<Elevation::Handover> handover = Elevation::FromArguments(app.arguments());
        if (handover) {
            Elevation::SetHandedOver(true);
            Elevation::AwaitPrevious(*handover);
        }
        const QString iniFileName = IniFileNameFor(exePath);
        LauncherInstance instance(iniFileName);
        Application::ApplyLook();
        QApplication::setWindowIcon(Artwork::WindowIcon());
        if (HandOver(instance))
            return;
        if (handover)
            Application::Guarded([&] { Elevation::Carry(*handover, iniFileName); });
        LauncherForms forms = CreateForms(exePath);
        TMainForm& mainForm = *forms.mainForm;
        AnswerLaterLaunchers(instance, mainForm);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            mainForm.move(screen->availableGeometry().center() - mainForm.rect().center());
        if (beforeRun)
            beforeRun(mainForm);
        mainForm.show();
        if (handover)
            mainForm.CarryOn(*handover);
        app.exec();
    });
    return 0;
}
