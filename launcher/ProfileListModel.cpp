#include "ProfileListModel.h"

#include <QFile>

void ProfileListModel::SetNames(std::vector<QByteArray> names)
{
    beginResetModel();
    m_names = std::move(names);
    endResetModel();
}

int ProfileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant ProfileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_names.size())
        return {};
    const QByteArray& name = m_names[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return QFile::decodeName(name);
    if (role == Qt::UserRole)
        return name;
    return {};
}
