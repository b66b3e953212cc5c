// The two commands that save, on a slow disk: the settings dialog's OK
// (SaveSettings, 21 keys) and PLAY's save (SaveChoices, 4 keys), on the real
// windows, each timed and its syncs counted. Run with the stand-in sync of
// slow_sync.cpp preloaded (LD_PRELOAD), which costs each fsync a fixed time
// and counts it; without it the syncs are not counted. Then OK is run in a
// child process killed at random instants: the file must hold all of one
// OK's values every time, never some of one and some of another.
//
// Usage: bench_save_commands FOLDER [RUNS] [KILLS]   (QT_QPA_PLATFORM=offscreen)

#include "BenchData.h"
#include "BenchUtil.h"
#include "WriterChild.h"

#include "Application.h"
#include "ConfigKeys.h"
#include "IniFile.h"
#include "InputNames.h"
#include "MainUnit.h"
#include "SettingsUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QScrollBar>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* Rows[] = {"Left", "Right", "Up", "Down", "Offensive", "Gadget", "Defensive"};

// The stand-in sync's count, or -1 when it is not loaded.
long SyncCount()
{
    using Count = long (*)();
    static const auto count = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "slow_sync_count"));
    return count ? count() : -1;
}

[[noreturn]] void Fail(const char* what, const QString& name)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(name));
    std::exit(1);
}

void WriteBytes(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail("cannot write", fileName);
}

template <class T> T* Control(QWidget* window, const QString& name)
{
    T* control = window->findChild<T*>(name);
    if (!control)
        Fail("no control", name);
    return control;
}

// The values of OK number n: every one of the 21 keys differs from those of
// n - 1 and n + 1, so a file holding some of each shows.
struct Values {
    int volumes[3];
    bool effects;
    bool damage;
    QString keys[2][7];
};

Values ValuesOf(std::int64_t n, const QStringList& keyNames)
{
    Values v{};
    const int step = int(n % 500);
    v.volumes[0] = step;
    v.volumes[1] = 1000 - step;
    v.volumes[2] = 500 + (n % 2 ? step : -step) / 2;
    v.effects = n % 2;
    v.damage = !(n % 2);
    // Both players on the keyboard: fourteen lists of key names, each moved
    // on by one name per OK (159 names, so no list repeats its neighbour's).
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 7; ++r)
            v.keys[p][r] = keyNames[int((n + p * 7 + r) % keyNames.size())];
    return v;
}

void ShowValues(QWidget* dialog, const Values& v)
{
    const char* bars[] = {"SoundVolumeBar", "MusicVolumeBar", "SpeechVolumeBar"};
    for (int i = 0; i < 3; ++i)
        Control<QScrollBar>(dialog, bars[i])->setValue(v.volumes[i]);
    Control<QCheckBox>(dialog, "EffectsChk")->setChecked(v.effects);
    Control<QCheckBox>(dialog, "CarDamageChk")->setChecked(v.damage);
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 7; ++r) {
            QComboBox* box = Control<QComboBox>(dialog, QString("P%1%2Box").arg(p + 1).arg(Rows[r]));
            box->setCurrentIndex(box->findText(v.keys[p][r]));
        }
}

// Whether the file holds exactly the values of OK number n.
bool FileHolds(const QString& iniFile, const Values& v)
{
    const TIniFile ini(iniFile);
    if (ini.Read(Config::SoundVolume) != v.volumes[0] || ini.Read(Config::MusicVolume) != v.volumes[1]
        || ini.Read(Config::SpeechVolume) != v.volumes[2] || ini.Read(Config::Effects) != int(v.effects)
        || ini.Read(Config::DamageCars) != int(v.damage))
        return false;
    for (int p = 0; p < 2; ++p) {
        if (ini.ReadString(Config::PlayerSections[p], Config::InputTypeKey, "") != InputNames::Keyboard)
            return false;
        for (int r = 0; r < 7; ++r) {
            const InputNames::ActionInfo& info = InputNames::Info(InputNames::Action(r));
            if (ini.ReadString(Config::PlayerSections[p], info.configKey, "") != v.keys[p][r].toLatin1())
                return false;
        }
    }
    return true;
}

struct Timed {
    std::vector<double> ms;
    std::vector<double> syncs;
};

// One save timed and its syncs counted; kept unless t is null (a run that
// only warms the caches).
template <class F> void Measure(Timed* t, F&& save)
{
    const long before = SyncCount();
    const double start = Bench::NowMs();
    save();
    const double ms = Bench::NowMs() - start;
    if (t) {
        t->ms.push_back(ms);
        t->syncs.push_back(before < 0 ? -1 : double(SyncCount() - before));
    }
}

struct KillFigures {
    int kills = 0;
    int afterFirstSave = 0;
    std::int64_t saves = 0;
    int whole = 0;
    int lost = 0;
    int mixed = 0;
    int writerFailed = 0;
    double saveMs = 0;
};

// OK in a loop in a child process, from value set first on, each OK that
// returned reported on the pipe.
pid_t StartSaving(TConfigFrm& dialog, const QStringList& keyNames, std::int64_t first, int* reports)
{
    return Bench::StartWriter(
        [&](int report) {
            for (std::int64_t n = first;; ++n) {
                ShowValues(&dialog, ValuesOf(n, keyNames));
                try {
                    dialog.SaveSettings();
                } catch (const Exception& e) {
                    std::fprintf(stderr, "save failed: %s\n", qPrintable(e.Message()));
                    _exit(91);
                }
                if (write(report, &n, sizeof n) != sizeof n)
                    _exit(92);
            }
        },
        reports);
}

KillFigures KillLoop(TConfigFrm& dialog, const QString& iniFile, const QStringList& keyNames, int kills)
{
    KillFigures f;
    std::mt19937 random(11);
    // One OK's duration here, so that the kills fall over whole saves.
    {
        int reports = -1;
        const pid_t pid = StartSaving(dialog, keyNames, 1, &reports);
        std::int64_t n = 0;
        const double start = Bench::NowMs();
        for (int i = 0; i < 3 && read(reports, &n, sizeof n) == sizeof n; ++i) {
        }
        f.saveMs = (Bench::NowMs() - start) / 3;
        (void)Bench::KillWriter(pid, reports, 0);
    }
    std::uniform_int_distribution<int> delayUs(0, int(f.saveMs * 3 * 1000));
    std::int64_t current = 0;
    for (std::int64_t n = 0; n < 10; ++n)
        if (FileHolds(iniFile, ValuesOf(n, keyNames)))
            current = n;
    for (int k = 0; k < kills; ++k) {
        int reports = -1;
        const pid_t pid = StartSaving(dialog, keyNames, current + 1, &reports);
        usleep(useconds_t(delayUs(random)));
        const Bench::KilledWriter w = Bench::KillWriter(pid, reports, current);
        ++f.kills;
        if (!w.killedBySignal)
            ++f.writerFailed;
        f.saves += w.reports;
        const std::int64_t reported = w.lastReported;
        if (reported > current)
            ++f.afterFirstSave;
        // The last OK that returned, or the one that was cut short.
        if (FileHolds(iniFile, ValuesOf(reported + 1, keyNames))) {
            ++f.whole;
            current = reported + 1;
        } else if (FileHolds(iniFile, ValuesOf(reported, keyNames))) {
            ++f.whole;
            current = reported;
        } else {
            bool older = false;
            for (std::int64_t n = reported - 1; n >= 0 && n >= reported - 50 && !older; --n)
                older = FileHolds(iniFile, ValuesOf(n, keyNames));
            ++(older ? f.lost : f.mixed);
            // The next round starts from a file of one OK again.
            ShowValues(&dialog, ValuesOf(reported + 1, keyNames));
            dialog.SaveSettings();
            current = reported + 1;
        }
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Application::ApplyLook();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS] [KILLS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const int kills = argc > 3 ? std::max(0, std::atoi(argv[3])) : 300;
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder + "/data/profiles"))
        Fail("cannot make", folder);
    for (const char* profile : {"_Default", "TORVA", "Marta", "Jonas"})
        WriteBytes(folder + "/data/profiles/" + profile + ".st", "progress");
    const QString iniFile = folder + "/launcher.ini";
    WriteBytes(iniFile, BenchData::IniText);
    if (!QDir::setCurrent(folder))
        Fail("cannot enter", folder);

    TMainForm main(folder + "/launcher");
    TConfigFrm dialog(main.IniFileName());
    main.SetConfigForm(&dialog);
    main.FormCreate();
    dialog.FormCreate();
    dialog.LoadSettings();
    // Both players on the keyboard, as the kill loop's values need.
    for (const char* device : {"P1InputDeviceBox", "P2InputDeviceBox"})
        Control<QComboBox>(&dialog, device)->setCurrentText(InputNames::Keyboard);
    dialog.LoadPlayerKeys(1);
    dialog.LoadPlayerKeys(2);
    const QStringList keyNames = InputNames::KeyNames();
    auto* resolution = Control<QComboBox>(&main, "ResolutionBox");
    auto* profile = Control<QComboBox>(&main, "ProfileBox");

    Timed ok, play;
    for (int r = 0; r < runs + 1; ++r) {
        ShowValues(&dialog, ValuesOf(r, keyNames));
        resolution->setCurrentIndex(r % resolution->count());
        profile->setCurrentIndex(r % profile->count());
        // The first run of each warms the caches.
        Measure(r > 0 ? &ok : nullptr, [&] { dialog.SaveSettings(); });
        Measure(r > 0 ? &play : nullptr, [&] { main.SaveChoices(); });
    }
    const char* slow = std::getenv("SLOW_SYNC_MS");
    const std::string syncCost = SyncCount() < 0 ? "the disk's own syncs (stand-in not loaded)"
                                                 : std::string("a stand-in sync of ") + (slow ? slow : "20") + " ms";
    Bench::Heading("7. The commands that save, " + std::to_string(runs) + " runs each, with " + syncCost);
    const Bench::Stats okMs = Bench::Summarize(ok.ms);
    const Bench::Stats okSyncs = Bench::Summarize(ok.syncs);
    const Bench::Stats playMs = Bench::Summarize(play.ms);
    const Bench::Stats playSyncs = Bench::Summarize(play.syncs);
    Bench::Row("OK (SaveSettings, 21 keys)", "ms", okMs);
    Bench::Row("OK: syncs", "", okSyncs);
    Bench::Row("PLAY's save (SaveChoices, 4 keys)", "ms", playMs);
    Bench::Row("PLAY's save: syncs", "", playSyncs);

    const KillFigures f = KillLoop(dialog, iniFile, keyNames, kills);
    std::printf("%-34s %6s %8s %7s %7s %6s %8s\n", "OK killed at random instants", "kills", "saves", "whole",
                "mixed", "lost", "ms/save");
    std::printf("%-34s %6d %8lld %7d %7d %6d %8.1f\n", "", f.kills, static_cast<long long>(f.saves), f.whole,
                f.mixed, f.lost, f.saveMs);
    Bench::Note(std::to_string(f.afterFirstSave) + " kills fell after the child's first OK");
    if (f.writerFailed > 0)
        Bench::Note(std::to_string(f.writerFailed) + " saving child(ren) ended before the kill (a save failed)");
    Bench::Note("whole: every key of one OK's values; mixed: keys of two OKs (or a file cut short);");
    Bench::Note("lost: the values of an OK older than the last one that returned");
    Bench::Note("folder: " + folder.toStdString());
    const std::string noStandIn = SyncCount() < 0 ? "the stand-in sync is not loaded (LD_PRELOAD libslow_sync.so)" : "";
    Bench::Goal("OK: syncs (median)", okSyncs.median, 2, "", noStandIn);
    Bench::Goal("OK: time with 20 ms syncs (median)", okMs.median, 60, " ms", noStandIn);
    Bench::Goal("PLAY's save: syncs (median)", playSyncs.median, 2, "", noStandIn);
    Bench::Goal("PLAY's save: time with 20 ms syncs (median)", playMs.median, 60, " ms", noStandIn);
    // Only an OK killed inside its save can tear the file.
    const std::string noKill = f.kills == 0             ? "no kill (--ok-kills 0)"
                               : f.saves == 0           ? "no OK completed in the child"
                               : f.afterFirstSave == 0  ? "no kill landed inside a save"
                                                        : "";
    Bench::Goal("OK killed: files holding keys of two OKs", f.mixed, 0, "", noKill);
    Bench::Goal("OK killed: lost OKs", f.lost, 0, "", noKill);
    return 0;
}
