/*
 * Carries a player's command across a restart of the launcher with administrator's rights. In the
 * old process, Offer asks the player, turns the handover into arguments and passes them to the
 * current starter, ending the process only when the start reports success. In the new one,
 * FromArguments rebuilds and checks the handover, AwaitPrevious must come next, and Carry then
 * does the file work. Two function-local statics hold the state shared between calls: whether this
 * process was itself handed over, and which starter is in use.
 */
#include "Elevation.h"

#include "Application.h"
#include "ConfigKeys.h"
#include "ProfileStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QWidget>

#ifdef Q_OS_WIN
#include "LauncherError.h"
#include "ShellStart.h"
#endif

#include <algorithm>
#include <filesystem>

namespace Elevation {

namespace {

constexpr char HandedOverFlag[] = "--handed-over";
constexpr char AfterOption[] = "--after=";
constexpr char FolderOption[] = "--in=";
constexpr char SaveOption[] = "--save=";
constexpr char CreateOption[] = "--create-profile=";
constexpr char DeleteOption[] = "--delete-profile=";
constexpr char PlayFlag[] = "--play";
constexpr char ProfilesFlag[] = "--profiles";

// The URL alphabet and the missing "=" padding leave only letters, digits, "-" and "_", so a value
// needs no quoting when the arguments are joined with blanks. The file name "Bob.st" becomes
// Qm9iLnN0.
constexpr auto Encoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Any byte fits: names and values are the system's 8-bit text.
QString Encoded(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64(Encoding)); }

// Without the abort option Qt would skip characters outside the alphabet and return altered bytes;
// with it, malformed text gives nullopt.
std::optional<QByteArray> Decoded(QStringView text)
{
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return result ? std::optional<QByteArray>(*result) : std::nullopt;
}

// The comparison is exact, case included. FromArguments drops keys of other sections, so arguments
// cannot write them into the configuration file.
bool IsOwnSection(const QByteArray& section)
{
    for (const char* own : {Config::Profile.section, Config::Width.section, Config::SoundVolume.section,
                            Config::PlayerSections[0], Config::PlayerSections[1]})
        if (section == own)
            return true;
    return false;
}

bool& HandedOverState()
{
    static bool handedOver = false;
    return handedOver;
}

// On Windows done runs later, from the application's event loop, after this function has returned;
// elsewhere it runs before the return, with error 1. Callers must be ready for both.
void StartAsAdministrator(const QStringList& arguments,
                          std::function<void(unsigned long error, const QString& text)> done)
{
#ifdef Q_OS_WIN
    const std::wstring program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(QDir::currentPath()).toStdWString();
    // The arguments hold no blank and no quote.
    const std::wstring parameters = arguments.join(u' ').toStdWString();
    ShellStart::Start(program, parameters, folder, L"runas", QCoreApplication::instance(),
                      [done](const ShellStart::Outcome& outcome) {
                          // Only the error code matters to the caller. Closing the handle does not
                          // end the new process, and Release accepts the null handle of a failed
                          // start.
                          ShellStart::Release(outcome.process);
                          done(outcome.error, outcome.error ? WindowsErrorText(outcome.error) : QString());
                      });
#else
    (void)arguments;
    done(1, QStringLiteral("only Windows starts a program as administrator"));
#endif
}

Starter& StarterRef()
{
    static Starter starter = StartAsAdministrator;
    return starter;
}

// A name handed over on the command line names one file of the profile
// folder, never a path: anyone may start the launcher with arguments, and an
// administrator's launcher must not copy or delete elsewhere.
// Looked at as the text that will be used: a byte of a two-byte character
// may look like "\\".
bool IsOneName(const QString& name)
{
    // The leading dot rules out "." and ".." as well as names such as ".hidden".
    if (name.isEmpty() || name.front() == u'.')
        return false;
    // The colon is refused because on Windows "C:x" names a drive and "x:y" a stream inside a
    // file.
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 32 || c == u'/' || c == u'\\' || c == u':';
    });
}

#ifdef Q_OS_WIN
// Built from wide text, since Windows would read a narrow string in its 8-bit code page and could
// lose characters.
std::filesystem::path FileNamed(const QString& name) { return std::filesystem::path(name.toStdWString()); }
#else
std::filesystem::path FileNamed(const QString& name) { return std::filesystem::path(QFile::encodeName(name).toStdString()); }
#endif

} // namespace

// Fields at their defaults are left out, and FromArguments leaves them at those defaults. A
// handover that creates "Bob" and then plays gives --handed-over --create-profile=Qm9i --play,
// plus the folder and process id where set.
QStringList Arguments(const Handover& handover)
{
    QStringList arguments{QLatin1String(HandedOverFlag)};
    if (handover.previous > 0)
        arguments << QLatin1String(AfterOption) + QString::number(handover.previous);
    if (!handover.folder.isEmpty())
        arguments << QLatin1String(FolderOption) + Encoded(handover.folder.toUtf8());
    if (!handover.changes.IsEmpty()) {
        // NUL ends each field, so values may contain "=", blanks or line breaks. Two changes give
        // six fields, which split into seven parts on the way back; the loop there takes parts 0
        // to 2 and 3 to 5 and stops at 6.
        QByteArray keys;
        for (const TIniFile::Changes::Change& c : handover.changes.List())
            keys += c.section + '\0' + c.key + '\0' + c.value + '\0';
        arguments << QLatin1String(SaveOption) + Encoded(keys);
    }
    if (!handover.createProfile.isEmpty())
        arguments << QLatin1String(CreateOption) + Encoded(handover.createProfile);
    if (!handover.deleteProfile.isEmpty())
        arguments << QLatin1String(DeleteOption) + Encoded(handover.deleteProfile.toUtf8());
    if (handover.play)
        arguments << QLatin1String(PlayFlag);
    if (handover.openProfiles)
        arguments << QLatin1String(ProfilesFlag);
    return arguments;
}

// A refused profile name discards the whole handover, including changes already read. Unknown
// arguments are passed over, and so is an option whose value does not decode, because it then
// matches no later branch.
std::optional<Handover> FromArguments(const QStringList& arguments)
{
    if (!arguments.contains(QLatin1String(HandedOverFlag)))
        return std::nullopt;
    Handover handover;
    for (const QString& argument : arguments) {
        auto value = [&](const char* option) -> std::optional<QByteArray> {
            if (!argument.startsWith(QLatin1String(option)))
                return std::nullopt;
            return Decoded(QStringView(argument).mid(qsizetype(qstrlen(option))));
        };
        if (argument.startsWith(QLatin1String(AfterOption))) {
            // The id travels as plain decimal. Text that is not a number gives 0, for which
            // AwaitEnd returns at once.
            handover.previous = argument.mid(qsizetype(qstrlen(AfterOption))).toLongLong();
        } else if (const auto folder = value(FolderOption)) {
            handover.folder = QString::fromUtf8(*folder);
        } else if (const auto keys = value(SaveOption)) {
            const QList<QByteArray> parts = keys->split('\0');
            // section, key, value, each ended by NUL: the last part is empty.
            for (qsizetype i = 0; i + 2 < parts.size(); i += 3)
                if (IsOwnSection(parts[i]))
                    handover.changes.WriteString(parts[i], parts[i + 1], parts[i + 2]);
        } else if (const auto name = value(CreateOption)) {
            // In the system's 8-bit text, as a new profile's name is taken.
            if (!IsOneName(QFile::decodeName(*name)))
                return std::nullopt;
            // The raw bytes are kept; the decoded form serves only the check.
            handover.createProfile = *name;
        } else if (const auto file = value(DeleteOption)) {
            const QString fileName = QString::fromUtf8(*file);
            if (!IsOneName(fileName) || !fileName.endsWith(QLatin1String(".st"), Qt::CaseInsensitive))
                return std::nullopt;
            handover.deleteProfile = fileName;
        } else if (argument == QLatin1String(PlayFlag)) {
            handover.play = true;
        } else if (argument == QLatin1String(ProfilesFlag)) {
            handover.openProfiles = true;
        }
    }
    return handover;
}

// Must run before Carry, which names profiles without a folder and so depends on the current one.
void AwaitPrevious(const Handover& handover)
{
#ifdef Q_OS_WIN
    // Until it ends it holds the game folder, and would answer this one.
    ShellStart::AwaitEnd(handover.previous, 10'000);
#endif
    if (!handover.folder.isEmpty())
        (void)QDir::setCurrent(handover.folder);
}

// A step that throws stops the ones after it, while those already done stay done: a failed
// creation leaves the changes saved and the deletion untried.
void Carry(const Handover& handover, const QString& iniFileName)
{
    if (!handover.changes.IsEmpty())
        TIniFile(iniFileName).Save(handover.changes);
    if (!handover.createProfile.isEmpty()) {
        const ProfileStore::Outcome made = ProfileStore::CreateProfileFile(handover.createProfile);
        if (made.status == ProfileStore::Outcome::Failed)
            throw Exception(QStringLiteral("Cannot create profile \"%1\": %2")
                                .arg(QFile::decodeName(handover.createProfile), made.error));
    }
    if (!handover.deleteProfile.isEmpty()) {
        ProfileStore::Profile profile;
        profile.file = FileNamed(handover.deleteProfile);
        const ProfileStore::Outcome deleted = ProfileStore::DeleteProfileFile(profile);
        if (!deleted.Ok())
            throw Exception(QStringLiteral("Cannot delete profile \"%1\": %2").arg(handover.deleteProfile, deleted.error));
    }
}

bool HandedOver() { return HandedOverState(); }

void SetHandedOver(bool handedOver) { HandedOverState() = handedOver; }

// Takes the handover by value because it fills in the folder and process id itself. It may return
// before the start has succeeded or failed.
void Offer(const QString& why, Handover handover)
{
    // Started as administrator once already: Windows did not give the
    // rights, and a second start would not either.
    if (HandedOver()) {
        Application::ShowError(why + QStringLiteral(" The launcher has no administrator's rights although it was "
                                                    "started as administrator, so nothing was saved."));
        return;
    }
    const QString question =
        why + QStringLiteral("\n\nNothing was saved. Start the launcher again as administrator? Windows asks for "
                             "your consent, and what you chose is then saved where the game reads it.");
    if (Application::MessageBox(question, Application::Title(), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    handover.folder = QDir::currentPath();
    handover.previous = QCoreApplication::applicationPid();
    // While Windows asks, a second command would be lost with this launcher.
    QList<QPointer<QWidget>> disabled;
    // Only windows that were visible and enabled are recorded, so a failed start does not enable
    // one that was disabled for another reason. QPointer turns null if a window is destroyed
    // meanwhile.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isEnabled()) {
            window->setEnabled(false);
            disabled << window;
        }
    StarterRef()(Arguments(handover), [disabled](unsigned long error, const QString& text) {
        if (error == 0) {
            // The windows stay disabled here, as the process is ending and the new launcher is
            // waiting for that.
            Application::Exit(0);
            return;
        }
        // Enabled before the error box, which blocks until the player closes it.
        for (const QPointer<QWidget>& window : disabled)
            if (window)
                window->setEnabled(true);
        Application::ShowError(
            QStringLiteral("The launcher was not started as administrator: %1. Nothing was saved.").arg(text));
    });
}

// An empty starter restores the real one, as calling an empty std::function would throw.
void SetStarter(Starter starter) { StarterRef() = starter ? std::move(starter) : Starter(StartAsAdministrator); }

} // namespace Elevation
