// Makes the documentation's pictures from the real windows: the main window,
// the settings dialog's four pages, the key prompt and a clash mark, in a
// temporary game folder with a few profiles. Run on the offscreen platform,
// the pictures are the same on every machine.
//
//   screenshots OUTPUT_FOLDER [SUFFIX] [NAME...]
//
// SUFFIX is added to every file name ("-2x" for a run at QT_SCALE_FACTOR=2);
// NAMEs limit the run to those pictures.

#include "Application.h"
#include "Artwork.h"
#include "KeyPrompt.h"
#include "Launcher.h"
#include "MainUnit.h"
#include "SettingsUnit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

const char* const Settings =
    "[General]\r\nProfile=Alice\r\n"
    "[Video]\r\nWidth=1024\r\nHeight=768\r\nDepth=16\r\n"
    "[Audio]\r\nSoundVolume=800\r\nMusicVolume=600\r\nSpeechVolume=700\r\n";
// Player 1 steers left and right with one key: both lists are marked.
const char* const Clash = "[Player1]\r\nInputType=Keyboard\r\nLeft=LEFT\r\nRight=LEFT\r\n";

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Shows the window, lets every pending layout and paint happen, and saves
// what it draws.
bool Grab(QWidget& window, const QString& path)
{
    window.show();
    window.raise();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QPixmap picture = window.grab();
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: screenshots OUTPUT_FOLDER [SUFFIX] [NAME...]\n");
        return 2;
    }
    const QDir out{QDir(args.at(0)).absolutePath()};
    const QString suffix = args.value(1);
    const QStringList only = args.mid(2);
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(out.path()));
        return 1;
    }

    QTemporaryDir game;
    if (!game.isValid() || !QDir::setCurrent(game.path()) || !QDir().mkpath("data/profiles"))
        return 1;
    for (const char* profile : {"_Default", "TORVA", "Alice", "Bob"})
        if (!Write(QString("data/profiles/%1.st").arg(profile), "progress"))
            return 1;
    if (!Write("launcher.ini", Settings))
        return 1;

    Application::ApplyLook();
    QApplication::setWindowIcon(Artwork::WindowIcon());
    LauncherForms forms = CreateForms(game.filePath("launcher"));
    TMainForm& mainForm = *forms.mainForm;
    TConfigFrm& dialog = *forms.configForm;

    bool ok = true;
    const auto picture = [&](const QString& name, const std::function<QWidget&()>& prepare) {
        if (ok && (only.isEmpty() || only.contains(name)))
            ok = Grab(prepare(), out.filePath(name + suffix + ".png"));
    };
    const auto page = [&](int index) -> QWidget& {
        dialog.LoadSettings();
        dialog.findChild<QTabWidget*>("SettingsTabs")->setCurrentIndex(index);
        return dialog;
    };
    picture("main-window", [&]() -> QWidget& { return mainForm; });
    picture("profiles-page", [&]() -> QWidget& { return page(TConfigFrm::ProfilesPage); });
    picture("video-page", [&]() -> QWidget& { return page(TConfigFrm::VideoPage); });
    picture("sound-page", [&]() -> QWidget& { return page(TConfigFrm::SoundPage); });
    picture("input-page", [&]() -> QWidget& { return page(TConfigFrm::InputPage); });
    TKeyPrompt prompt("Player 1 accelerate", "UP", &dialog);
    picture("key-prompt", [&]() -> QWidget& { return prompt; });
    prompt.hide();
    picture("clash-mark", [&]() -> QWidget& {
        ok = ok && Write("launcher.ini", QByteArray(Settings) + Clash);
        return page(TConfigFrm::InputPage);
    });
    dialog.hide();
    return ok ? 0 : 1;
}
