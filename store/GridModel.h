#pragma once

#include <QSqlQueryModel>

// What the grid shows of the open list: days in the user's short date format
// and numbers by the general conversion; everything else as stored.
class GridModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    using QSqlQueryModel::QSqlQueryModel;

    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;

protected:
    void queryChange() override;

private:
    int m_dayColumn = -1;
};
