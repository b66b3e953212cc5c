#include "VirtualStore.h"

#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <set>

namespace VirtualStore {

namespace {

QString Clean(const QString& path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    return QDir::cleanPath(p);
}

// Whether path is folder or lies below it; Windows' names are case-blind.
bool IsWithin(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || !path.startsWith(folder, Qt::CaseInsensitive))
        return false;
    return path.size() == folder.size() || path[folder.size()] == u'/' || folder.endsWith(u'/');
}

// The path below its root: below "C:/", or below "/" where a system has no
// drives (the tests' own trees elsewhere than on Windows). Empty for a path
// of the network ("//server/share").
QString BelowRoot(const QString& path)
{
    if (path.size() >= 3 && path[0].isLetter() && path[1] == u':' && path[2] == u'/')
        return path.mid(3);
    if (path.startsWith(u'/') && !path.startsWith(QLatin1String("//")))
        return path.mid(1);
    return {};
}

} // namespace

Level LevelOfLayers(const QString& value)
{
    bool admin = false;
    bool invoker = false;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (QString token : value.split(blanks, Qt::SkipEmptyParts)) {
        // Windows marks the value "~ " in front; a mark stuck to the token counts alike.
        while (token.startsWith(u'~'))
            token.remove(0, 1);
        admin = admin || token.compare(QLatin1String("RUNASADMIN"), Qt::CaseInsensitive) == 0;
        invoker = invoker || token.compare(QLatin1String("RUNASINVOKER"), Qt::CaseInsensitive) == 0;
    }
    return admin ? Level::RequireAdministrator : invoker ? Level::AsInvoker : Level::Unspecified;
}

Level LevelOfManifest(const QByteArray& manifest)
{
    QXmlStreamReader xml(manifest);
    // A manifest broken further on still asked for what it asked for.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement
            || xml.name().compare(QLatin1String("requestedExecutionLevel"), Qt::CaseInsensitive) != 0)
            continue;
        const QStringView level = xml.attributes().value(QLatin1String("level"));
        if (level.compare(QLatin1String("requireAdministrator"), Qt::CaseInsensitive) == 0)
            return Level::RequireAdministrator;
        if (level.compare(QLatin1String("highestAvailable"), Qt::CaseInsensitive) == 0)
            return Level::HighestAvailable;
        if (level.compare(QLatin1String("asInvoker"), Qt::CaseInsensitive) == 0)
            return Level::AsInvoker;
    }
    return Level::Unspecified;
}

Run RunOf(const Token& token, const Game& game)
{
    // A layer overrules the manifest's level; the token the game inherits
    // decides the rest.
    const Level level = game.layer != Level::Unspecified ? game.layer : game.manifest;
    Run run;
    run.elevated = token.elevated || game.elevationRequired || level == Level::RequireAdministrator
                   || (level == Level::HighestAvailable && token.consentElevates);
    run.virtualized = !run.elevated && token.virtualizationAllowed && game.manifest == Level::Unspecified;
    return run;
}

bool IsProtected(const QString& path, const KnownFolders& folders)
{
    const QString p = Clean(path);
    if (BelowRoot(p).isEmpty())
        return false;
    bool protectedPath = false;
    for (const QString& folder : folders.protectedFolders)
        protectedPath = protectedPath || IsWithin(p, Clean(folder));
    // The local application data lies below none of them on a sound
    // system; should it, its own files are the user's.
    return protectedPath && !(!folders.localAppData.isEmpty() && IsWithin(p, Clean(folders.localAppData)));
}

QString CounterpartOf(const QString& path, const KnownFolders& folders, const Token& token, const Game& game)
{
    if (!RunOf(token, game).virtualized || token.launcherVirtualized || folders.localAppData.isEmpty()
        || !IsProtected(path, folders))
        return {};
    // The VirtualStore repeats the path below the drive's root.
    return Clean(folders.localAppData) + QStringLiteral("/VirtualStore/") + BelowRoot(Clean(path));
}

bool AdministratorOnly(const QString& path, const KnownFolders& folders, const Token& token, const Game& game,
                       bool realWritable)
{
    return !token.elevated && !RunOf(token, game).virtualized && !realWritable && IsProtected(path, folders);
}

Place ReadPlace(const Copies& copies) { return copies.virtualCopy ? Place::VirtualStore : Place::Real; }

Write WritePlace(const Copies& copies, bool realWritable)
{
    if (copies.virtualCopy)
        return {Place::VirtualStore, false};
    if (realWritable)
        return {Place::Real, false};
    return {Place::VirtualStore, copies.real};
}

Removal RemovalOf(const Copies& copies, bool realDeletable)
{
    if (copies.real && !realDeletable)
        return {true, false, false};
    return {false, copies.virtualCopy, copies.real};
}

std::vector<QString> MergedNames(const std::vector<QString>& virtualNames, const std::vector<QString>& realNames)
{
    std::vector<QString> merged = virtualNames;
    std::set<QString> seen;
    for (const QString& name : virtualNames)
        seen.insert(name.toCaseFolded());
    for (const QString& name : realNames)
        if (seen.insert(name.toCaseFolded()).second)
            merged.push_back(name);
    return merged;
}

} // namespace VirtualStore
