// The settings dialog: opening it as the launcher does (LoadSettings, turn
// to the page, show until painted; on the Input page, with a joystick
// player, SDL's joystick part starts meanwhile on its own thread), creating
// it, the two ways of giving the fourteen binding lists their 159 key
// names, and the first "Press a button..." prompt once SDL is up, with an
// SDL virtual joystick standing in for the player's.
//
// Usage: bench_settings_dialog FOLDER [RUNS]   (the folder becomes the game folder)

#include "BenchData.h"
#include "BenchUtil.h"

#include "Application.h"
#include "ButtonPrompt.h"
#include "GameJoystick.h"
#include "InputNames.h"
#include "SettingsUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QStringListModel>
#include <QTabWidget>
#include <QTimer>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t BindingLists = 2 * InputNames::ActionCount;

class PaintWatch : public QObject {
public:
    using QObject::QObject;
    bool painted = false;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

bool WriteBytes(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Events are handled until the window has had its paint event; the whole
// repaint, flush included, is done when processEvents returns. The timer
// only keeps a lost paint from blocking the run.
bool ShowUntilPainted(QWidget& window, PaintWatch& watch)
{
    watch.painted = false;
    bool late = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { late = true; });
    guard.start(5000);
    window.show();
    while (!watch.painted && !late)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return watch.painted;
}

// Handles events until the condition holds, for 5 s at most.
template <class Condition> bool WaitFor(Condition condition)
{
    const double until = Bench::NowMs() + 5000;
    while (!condition() && Bench::NowMs() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct Boxes {
    std::unique_ptr<QWidget> holder = std::make_unique<QWidget>();
    std::array<QComboBox*, BindingLists> boxes{};
    Boxes()
    {
        for (QComboBox*& box : boxes)
            box = new QComboBox(holder.get());
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const char* folderArg = nullptr;
    int runs = 0;
    if (!Bench::ParseFolderAndRuns(argc, argv, 50, &folderArg, &runs))
        return 2;
    Application::ApplyLook();

    const QString folder = QDir(QString::fromLocal8Bit(folderArg)).absolutePath();
    const QString iniFileName = folder + QStringLiteral("/launcher.ini");
    bool made = QDir().mkpath(folder + QStringLiteral("/data/profiles")) && QDir::setCurrent(folder)
                && WriteBytes(iniFileName, BenchData::IniText)
                && WriteBytes(QStringLiteral("data/profiles/_Default.st"), BenchData::TemplateProfile);
    for (const char* name : BenchData::FewProfiles)
        made = made && WriteBytes(QStringLiteral("data/profiles/%1.st").arg(QLatin1String(name)),
                                  BenchData::TemplateProfile);
    if (!made) {
        std::fprintf(stderr, "cannot lay out the game folder %s\n", qPrintable(folder));
        return 1;
    }

    // Creation, as at the launcher's start-up. One unmeasured creation
    // first: the first one also loads the style's and the fonts' data.
    std::vector<double> create;
    for (int r = 0; r <= runs / 2; ++r) {
        const double start = Bench::NowMs();
        auto dialog = std::make_unique<TConfigFrm>(iniFileName);
        dialog->FormCreate();
        if (r > 0)
            create.push_back(Bench::NowMs() - start);
    }

    // The first button prompt once SDL is up: SDL's joystick part started
    // on its thread and the joystick found (not measured), then the prompt
    // made, shown until painted and listening (its reader has taken the
    // request). Each round starts SDL's joystick part afresh; the first
    // round is the process's first prompt.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_Joystick* pad = nullptr;
    std::string padProblem = "no prompt was measured";
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        padProblem = std::string("SDL cannot start: ") + SDL_GetError();
    } else {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.naxes = 2;
        desc.nbuttons = 12;
        desc.name = "Bench pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        pad = index < 0 ? nullptr : SDL_JoystickOpen(index);
        if (!pad)
            padProblem = std::string("no virtual joystick: ") + SDL_GetError();
    }
    std::vector<double> prompts, sdlUp;
    for (int r = 0; pad && r <= runs / 5; ++r) {
        TGameJoystick joystick;
        const double watched = Bench::NowMs();
        joystick.Watch(true);
        if (!WaitFor([&] { return joystick.Connected() || joystick.Problem().size() > 0; })
            || !joystick.Connected()) {
            padProblem = "the joystick was not found: " + joystick.Problem().toStdString();
            break;
        }
        sdlUp.push_back(Bench::NowMs() - watched);
        Settle();
        PaintWatch promptWatch;
        bool listening = false;
        QObject::connect(&joystick, &TGameJoystick::Settled, [&] { listening = true; });
        const double start = Bench::NowMs();
        TButtonPrompt prompt(QStringLiteral("Player 2 accelerate"), joystick);
        prompt.installEventFilter(&promptWatch);
        const bool painted = ShowUntilPainted(prompt, promptWatch);
        joystick.Settle();
        const bool ready = painted && WaitFor([&] { return listening; });
        const double shown = Bench::NowMs();
        prompt.hide();
        Settle();
        if (!ready) {
            padProblem = "the prompt was not painted or not listening within 5 s";
            break;
        }
        prompts.push_back(shown - start);
    }

    // Opening, as the Settings and Manage profiles buttons do it, without
    // the modal loop: load, turn to the page, show until painted.
    TConfigFrm dialog(iniFileName);
    dialog.FormCreate();
    auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("SettingsTabs"));
    PaintWatch watch;
    dialog.installEventFilter(&watch);
    if (!tabs) {
        std::fprintf(stderr, "the dialog has no SettingsTabs\n");
        return 1;
    }
    struct Opening {
        const char* name;
        int page;
        std::vector<double> load, show, total;
    };
    // The configuration's player 2 uses a joystick: on the Input page, SDL's
    // joystick part starts at every opening and closes at every hiding.
    Opening openings[] = {{"Input page with SDL starting", TConfigFrm::InputPage, {}, {}, {}},
                          {"Profiles page", TConfigFrm::ProfilesPage, {}, {}, {}}};
    int lost = 0;
    for (int r = -1; r < runs; ++r)
        for (Opening& o : openings) {
            const double start = Bench::NowMs();
            dialog.LoadSettings();
            tabs->setCurrentIndex(o.page);
            const double loaded = Bench::NowMs();
            const bool painted = ShowUntilPainted(dialog, watch);
            const double shown = Bench::NowMs();
            dialog.hide();
            Settle();
            if (!painted)
                ++lost;
            else if (r >= 0) {
                o.load.push_back(loaded - start);
                o.show.push_back(shown - loaded);
                o.total.push_back(shown - start);
            }
        }

    // The binding lists' names: one shared model against a copy per list.
    std::vector<double> perList, shared;
    for (int r = -1; r < runs; ++r)
        for (int k = 0; k < 2; ++k) {
            Boxes b;
            const bool copy = (r + k) % 2 == 0;
            const double start = Bench::NowMs();
            if (copy) {
                for (QComboBox* box : b.boxes) {
                    box->addItems(InputNames::KeyNames());
                    box->setCurrentIndex(-1);
                }
            } else {
                auto* names = new QStringListModel(InputNames::KeyNames(), b.holder.get());
                for (QComboBox* box : b.boxes) {
                    box->setModel(names);
                    box->setCurrentIndex(-1);
                }
            }
            if (r >= 0)
                (copy ? perList : shared).push_back(Bench::NowMs() - start);
        }

    const std::string platform = QGuiApplication::platformName().toStdString();
    Bench::Heading("4. Settings dialog [" + platform + "], " + std::to_string(runs) + " openings per page, "
                   + std::to_string(create.size()) + " creations");
    for (const Opening& o : openings) {
        Bench::Row(std::string("open on ") + o.name + ": LoadSettings + show to paint", "ms",
                   Bench::Summarize(o.total));
        Bench::Row(std::string("  of which LoadSettings + turn to the page"), "ms", Bench::Summarize(o.load));
        Bench::Row(std::string("  of which show until painted"), "ms", Bench::Summarize(o.show));
    }
    Bench::Row("creation: TConfigFrm(ini) + FormCreate", "ms", Bench::Summarize(create));
    Bench::Row("SDL's joystick part started until the joystick is shown", "ms", Bench::Summarize(sdlUp));
    Bench::Row("first button prompt, SDL up: made, painted, listening", "ms", Bench::Summarize(prompts));
    if (!prompts.empty())
        Bench::Note("the process's first prompt: " + std::to_string(prompts.front()) + " ms");
    Bench::Row("14 lists: addItems(159 key names) each", "ms", Bench::Summarize(perList));
    Bench::Row("14 lists: setModel(one shared QStringListModel)", "ms", Bench::Summarize(shared));
    Bench::Note(std::to_string(dialog.findChildren<QWidget*>().size()) + " widgets in the dialog; "
                + std::to_string(QFile(iniFileName).size()) + "-byte configuration file, "
                + std::to_string(std::size(BenchData::FewProfiles)) + " profiles");
    if (lost > 0)
        Bench::Note("WARNING: " + std::to_string(lost) + " opening(s) got no paint within 5 s and are left out");
    bool met = true;
    for (const Opening& o : openings)
        met &= Bench::Goal("[" + platform + "] settings dialog opening on the " + o.name + " (median)",
                           Bench::Summarize(o.total).median, 5.0, " ms",
                           o.total.empty() ? "no opening was painted" : "");
    met &= Bench::Goal("[" + platform + "] first button prompt once SDL is up (median)",
                       Bench::Summarize(prompts).median, 50.0, " ms", prompts.empty() ? padProblem : "");
    (void)met;
    return lost > 0 ? 1 : 0;
}
