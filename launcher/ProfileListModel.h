#pragma once

#include <QAbstractListModel>
#include <QByteArray>

#include <vector>

// The main window's profile list. A game folder may hold thousands of
// profiles; filling this model is one reset, where adding items to a combo
// box one by one costs far more than reading the folder.
// Display text is the decoded file name; Qt::UserRole gives its own bytes.
class ProfileListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every entry at once; the list is left without a selection.
    void SetNames(std::vector<QByteArray> names);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<QByteArray> m_names;
};
