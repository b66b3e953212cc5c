#include "GameFiles.h"

#include "LauncherError.h"
#include "SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace GameFiles {

namespace {

std::optional<System>& ChosenSystem()
{
    static std::optional<System> system;
    return system;
}

// CreateProcessW has refused the game for want of elevation.
bool& ElevationSeen()
{
    static bool seen = false;
    return seen;
}

const System& Facts()
{
    if (ChosenSystem())
        return *ChosenSystem();
    // The known folders and the token stay as they are while the launcher runs.
    static const System live = ThisSystem();
    return live;
}

fs::path ToPath(const QString& path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString FromPath(const fs::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

QString FromNative(NativeName name)
{
#ifdef Q_OS_WIN
    return QString::fromWCharArray(name.data(), qsizetype(name.size()));
#else
    return QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
#endif
}

fs::path::string_type ToNative(const QString& name) { return ToPath(name).native(); }

VirtualStore::Game GameFacts()
{
    const System& system = Facts();
    VirtualStore::Game game = system.game ? system.game() : VirtualStore::Game{};
    game.elevationRequired = game.elevationRequired || ElevationSeen();
    return game;
}

// The absolute path with its short names made long: the protected folders
// and the VirtualStore spell them so. Empty where it cannot be made.
QString LongAbsolute(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return {};
    const QString p = FromPath(absolute);
    return Facts().longPath ? Facts().longPath(p) : p;
}

// The path's place in the VirtualStore, where the game's files are virtualized.
std::optional<fs::path> Counterpart(const fs::path& path)
{
    const System& system = Facts();
    if (system.folders.protectedFolders.isEmpty())
        return std::nullopt;
    const QString full = LongAbsolute(path);
    // The game's facts are read only where they can matter.
    if (full.isEmpty() || !VirtualStore::IsProtected(full, system.folders))
        return std::nullopt;
    const QString counterpart = VirtualStore::CounterpartOf(full, system.folders, system.token, GameFacts());
    if (counterpart.isEmpty())
        return std::nullopt;
    return ToPath(counterpart);
}

// Refused where the game reads the real file at path and the launcher may
// not change it; allowed is the user's right to.
Refusal RefusalOf(const fs::path& path, const std::function<bool(const fs::path&)>& allowed)
{
    const System& system = Facts();
    if (system.folders.protectedFolders.isEmpty() || system.token.elevated)
        return {};
    const QString full = LongAbsolute(path);
    if (full.isEmpty() || !VirtualStore::IsProtected(full, system.folders))
        return {};
    const VirtualStore::Game game = GameFacts();
    const VirtualStore::Run run = VirtualStore::RunOf(system.token, game);
    // Asked only where the answer counts: it costs a call into the system.
    if (run.virtualized
        || !VirtualStore::AdministratorOnly(full, system.folders, system.token, game, allowed && allowed(path)))
        return {};
    return {QDir::toNativeSeparators(QFileInfo(full).absolutePath()), run.elevated};
}

bool Present(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

VirtualStore::Copies CopiesOf(const fs::path& real, const fs::path& virtualCopy)
{
    return {Present(real), Present(virtualCopy)};
}

QString NativeFolderOf(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return QDir::toNativeSeparators(FromPath((ec ? path : absolute).parent_path()));
}

void RemoveOne(const fs::path& path)
{
    std::error_code ec;
    // A folder named like a profile is not the launcher's to remove.
    if (fs::is_directory(fs::symlink_status(path, ec)))
        throw SafeFiles::Failure{SystemErrorText(EISDIR)};
    fs::remove(path, ec);
    if (ec)
        throw SafeFiles::Failure{QString::fromStdString(ec.message())};
}

} // namespace

void UseSystem(std::optional<System> system)
{
    ChosenSystem() = std::move(system);
    ElevationSeen() = false;
}

void RecoverCutShortSaves(const QString& path)
{
    if (const std::optional<fs::path> virtualCopy = Counterpart(ToPath(path)))
        SafeFiles::RecoverCutShortSave(FromPath(*virtualCopy));
    SafeFiles::RecoverCutShortSave(path);
}

QString Refusal::Text() const
{
    return (gameElevated ? QStringLiteral("The game runs as administrator, so it reads its settings and profiles only "
                                          "in %1, where only an administrator may make changes.")
                         : QStringLiteral("The game reads its settings and profiles only in %1, where only an "
                                          "administrator may make changes."))
        .arg(folder);
}

Refusal SaveRefusal(const QString& path) { return RefusalOf(ToPath(path), Facts().mayWrite); }

Refusal SaveRefusal(const fs::path& path) { return RefusalOf(path, Facts().mayWrite); }

Refusal DeleteRefusal(const fs::path& path) { return RefusalOf(path, Facts().mayDelete); }

bool NoteElevationRequired(const QString& path)
{
    // Once seen, an elevated game is never virtualized: every place that
    // was in the VirtualStore has just moved back to the game's folder.
    const bool virtualized = Counterpart(ToPath(path)).has_value();
    ElevationSeen() = true;
    return virtualized;
}

fs::path ReadPath(const fs::path& path)
{
    const std::optional<fs::path> virtualCopy = Counterpart(path);
    if (!virtualCopy)
        return path;
    return VirtualStore::ReadPlace(CopiesOf(path, *virtualCopy)) == VirtualStore::Place::VirtualStore ? *virtualCopy
                                                                                                       : path;
}

QString ReadPath(const QString& path)
{
    // Where nothing is virtualized the path stays exactly as it was given.
    const fs::path read = ReadPath(ToPath(path));
    return read == ToPath(path) ? path : FromPath(read);
}

fs::path WritePath(const fs::path& path)
{
    const std::optional<fs::path> virtualCopy = Counterpart(path);
    if (!virtualCopy)
        return path;
    const VirtualStore::Copies copies = CopiesOf(path, *virtualCopy);
    // Asked only where the answer counts: it costs a call into the system.
    const bool writable = !copies.virtualCopy && Facts().mayWrite && Facts().mayWrite(path);
    return VirtualStore::WritePlace(copies, writable).place == VirtualStore::Place::VirtualStore ? *virtualCopy : path;
}

QString WritePath(const QString& path)
{
    const fs::path target = WritePath(ToPath(path));
    return target == ToPath(path) ? path : FromPath(target);
}

void PrepareWrite(const fs::path& path, const fs::path& target)
{
    if (target == path)
        return;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        throw SafeFiles::Failure{QString::fromStdString(ec.message())};
    // Windows copies the real file into the VirtualStore at the game's
    // first write, and the write then changes the copy: so do we, so that
    // the real file's other keys are kept.
    if (Present(target) || !Present(path))
        return;
    QString error;
    if (SafeFiles::CopyToNewFile(path, target, &error) == SafeFiles::CopyResult::Failed)
        throw SafeFiles::Failure{error};
}

void PrepareWrite(const QString& path, const QString& target) { PrepareWrite(ToPath(path), ToPath(target)); }

bool Exists(const fs::path& path) { return Present(ReadPath(path)); }

bool IsRegularFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(ReadPath(path), ec);
}

void Remove(const fs::path& path)
{
    const std::optional<fs::path> virtualCopy = Counterpart(path);
    if (!virtualCopy) {
        RemoveOne(path);
        return;
    }
    const VirtualStore::Copies copies = CopiesOf(path, *virtualCopy);
    const bool deletable = copies.real && Facts().mayDelete && Facts().mayDelete(path);
    const VirtualStore::Removal removal = VirtualStore::RemovalOf(copies, deletable);
    if (removal.refused)
        throw SafeFiles::Failure{
            QStringLiteral("it cannot be deleted in %1: only an administrator may delete files there")
                .arg(NativeFolderOf(path))};
    if (removal.removeVirtualCopy)
        RemoveOne(*virtualCopy);
    if (removal.removeReal)
        RemoveOne(path);
}

void ListFolder(const fs::path& folder, const char* suffix, const std::function<void(NativeName)>& found)
{
    const std::optional<fs::path> virtualFolder = Counterpart(folder);
    if (!virtualFolder) {
        // The common case streams the names: a folder may hold thousands.
        ListOneFolder(folder, suffix, found);
        return;
    }
    std::vector<QString> virtualNames;
    std::vector<QString> realNames;
    ListOneFolder(*virtualFolder, suffix, [&](NativeName name) { virtualNames.push_back(FromNative(name)); });
    ListOneFolder(folder, suffix, [&](NativeName name) { realNames.push_back(FromNative(name)); });
    for (const QString& name : VirtualStore::MergedNames(virtualNames, realNames)) {
        const fs::path::string_type native = ToNative(name);
        found(NativeName(native));
    }
}

} // namespace GameFiles
