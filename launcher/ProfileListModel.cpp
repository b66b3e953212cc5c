/*
 * Holds the profiles in one vector and serves them to views as a flat list.
 */
#include "ProfileListModel.h"

void ProfileListModel::SetProfiles(std::vector<ProfileStore::Profile> profiles)
{
    // Replacing the vector between these two calls makes views drop their old indexes and read the
    // rows afresh.
    beginResetModel();
    m_profiles = std::move(profiles);
    endResetModel();
}

int ProfileListModel::rowCount(const QModelIndex& parent) const
{
    // Entries have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_profiles.size());
}

QVariant ProfileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_profiles.size())
        return {};
    const ProfileStore::Profile& profile = m_profiles[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return profile.shown;
    if (role == Qt::UserRole)
        return profile.name;
    return {};
}
