// The main window's profile list with 10,000 profiles: the launcher's own
// LoadProfiles on a real main window, against a raw read of the folder and
// against the obvious alternative of adding the names to the combo box one
// by one.
//
// Usage: bench_profiles FOLDER [RUNS]   (the folder becomes the game folder)

#include "BenchData.h"
#include "BenchUtil.h"

#include "Application.h"
#include "ConfigKeys.h"
#include "IniFile.h"
#include "MainUnit.h"
#include "ProfileStore.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int ProfileCount = 10000;
constexpr const char* CurrentProfile = "P05000";

bool WriteBytes(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Entries counted, "." and ".." left out; the result is returned so that
// the compiler cannot drop the loop.
size_t CountWithReaddir()
{
    size_t n = 0;
    if (DIR* dir = opendir(ProfileStore::Folder)) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ++n;
        closedir(dir);
    }
    return n;
}

size_t CountWithDirectoryIterator()
{
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(ProfileStore::Folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// What LoadProfiles would be with a plain combo box: the same reads, then
// one item per name with the name's bytes as its data.
void FillOneByOne(QComboBox& box, const QString& iniFileName)
{
    box.clear();
    const TIniFile ini(iniFileName);
    const ProfileStore::Listing listing = ProfileStore::ListProfiles(ini.Read(Config::Profile));
    for (const ProfileStore::Profile& profile : listing.profiles)
        box.addItem(profile.shown, profile.name);
    box.setCurrentIndex(listing.current >= 0 ? listing.current : (box.count() > 0 ? 0 : -1));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const char* folderArg = nullptr;
    int runs = 0;
    if (!Bench::ParseFolderAndRuns(argc, argv, 30, &folderArg, &runs))
        return 2;
    Application::ApplyLook();

    if (!QDir().mkpath(QString::fromLocal8Bit(folderArg) + QStringLiteral("/data/profiles"))
        || !QDir::setCurrent(QString::fromLocal8Bit(folderArg))) {
        std::fprintf(stderr, "cannot use the folder %s\n", folderArg);
        return 1;
    }
    const QByteArray templateBytes(BenchData::TemplateProfile);
    bool made = WriteBytes(QStringLiteral("data/profiles/_Default.st"), templateBytes);
    for (int i = 0; made && i < ProfileCount; ++i)
        made = WriteBytes(QStringLiteral("data/profiles/P%1.st").arg(i, 5, 10, QLatin1Char('0')), templateBytes);
    // The main window is given a launcher path inside the game folder; its
    // configuration file lies beside that path.
    const QString exePath = QDir::current().absoluteFilePath(QStringLiteral("launcher"));
    const QString iniFileName = IniFileNameFor(exePath);
    made = made && WriteBytes(iniFileName, BenchData::IniText);
    if (!made) {
        std::fprintf(stderr, "cannot lay out the profile folder\n");
        return 1;
    }
    TIniFile(iniFileName).Write(Config::Profile, CurrentProfile);

    TMainForm form(exePath);
    auto* profileBox = form.findChild<QComboBox*>(QStringLiteral("ProfileBox"));
    QComboBox plainBox;
    if (!profileBox) {
        std::fprintf(stderr, "the main window has no ProfileBox\n");
        return 1;
    }

    size_t sink = 0;
    struct Case {
        const char* name;
        std::function<void()> work;
        std::vector<double> times;
    };
    Case cases[] = {
        {"raw read: opendir/readdir, count names", [&] { sink += CountWithReaddir(); }, {}},
        {"raw read: directory_iterator, count names", [&] { sink += CountWithDirectoryIterator(); }, {}},
        {"ListProfiles alone", [&] { sink += ProfileStore::ListProfiles(CurrentProfile).profiles.size(); }, {}},
        {"TMainForm::LoadProfiles (list + model + select)", [&] { form.LoadProfiles(); }, {}},
        {"alternative: QComboBox::addItem per name", [&] { FillOneByOne(plainBox, iniFileName); }, {}},
    };
    for (Case& c : cases)
        c.work();
    for (int r = 0; r < runs; ++r)
        for (Case& c : cases) {
            const double start = Bench::NowMs();
            c.work();
            c.times.push_back(Bench::NowMs() - start);
        }

    Bench::Heading("2. Profile list, " + std::to_string(ProfileCount) + " profiles, " + std::to_string(runs)
                   + " runs each, interleaved, warm cache");
    for (const Case& c : cases)
        Bench::Row(c.name, "ms", Bench::Summarize(c.times));

    const bool listed = profileBox->count() == ProfileCount && profileBox->currentText() == CurrentProfile
                        && plainBox.count() == ProfileCount && plainBox.currentText() == CurrentProfile
                        && sink > 0;
    Bench::Note(QStringLiteral("check: main window list %1 names, current %2; one-by-one list %3 names, current %4")
                    .arg(profileBox->count())
                    .arg(profileBox->currentText())
                    .arg(plainBox.count())
                    .arg(plainBox.currentText())
                    .toStdString());

    const double readdirMedian = Bench::Summarize(cases[0].times).median;
    const double iteratorMedian = Bench::Summarize(cases[1].times).median;
    const double load = Bench::Summarize(cases[3].times).median;
    const double oneByOne = Bench::Summarize(cases[4].times).median;
    char line[200];
    std::snprintf(line, sizeof line,
                  "LoadProfiles / directory_iterator read = %.3fx; addItem per name / LoadProfiles = %.3fx (medians)",
                  load / iteratorMedian, oneByOne / load);
    Bench::Note(line);
    // The goal is held against the plainest read there is.
    Bench::Goal("LoadProfiles / opendir-readdir read of the folder (medians)", load / readdirMedian, 2.0, "x",
                listed ? "" : "the lists did not hold the folder's profiles");

    if (!listed)
        std::fprintf(stderr, "the lists do not hold what the folder holds\n");
    return listed ? 0 : 1;
}
