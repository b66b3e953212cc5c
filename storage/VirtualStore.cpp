#include "VirtualStore.h"

#include <QDir>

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

QString CounterpartOf(const QString& path, const KnownFolders& folders, const Token& token)
{
    if (token.elevated || !token.virtualizationAllowed || token.launcherVirtualized || folders.localAppData.isEmpty())
        return {};
    const QString p = Clean(path);
    const QString below = BelowRoot(p);
    if (below.isEmpty())
        return {};
    bool protectedPath = false;
    for (const QString& folder : folders.protectedFolders)
        protectedPath = protectedPath || IsWithin(p, Clean(folder));
    // The local application data lies below none of them on a sound
    // system; should it, its own files are the user's.
    if (!protectedPath || IsWithin(p, Clean(folders.localAppData)))
        return {};
    // The VirtualStore repeats the path below the drive's root.
    return Clean(folders.localAppData) + QStringLiteral("/VirtualStore/") + below;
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
