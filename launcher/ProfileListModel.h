#pragma once

#include "ProfileStore.h"

#include <QAbstractListModel>

#include <vector>

// The main window's profile list. A game folder may hold thousands of
// profiles; filling this model is one reset, where adding items to a combo
// box one by one costs far more than reading the folder.
// Display text is the name as the file system spells it; Qt::UserRole gives
// the name's own bytes.
class ProfileListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every entry at once; the list is left without a selection.
    void SetProfiles(std::vector<ProfileStore::Profile> profiles);

    // The profile of a valid row.
    const ProfileStore::Profile& At(int row) const { return m_profiles[size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ProfileStore::Profile> m_profiles;
};
