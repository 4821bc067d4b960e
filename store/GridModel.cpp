/*
 * Turns query values into grid text: the day column as a short local date, doubles through
 * numberText, nulls as empty text; queryChange finds the day column again for each new query.
 */
#include "store/GridModel.h"

#include "store/ExpenseRecord.h"

#include <QLocale>
#include <QSqlRecord>

QVariant GridModel::data(const QModelIndex &item, int role) const
{
    // Tooltips read the display value, so they get the same formatting.
    const QVariant value = QSqlQueryModel::data(item, role == Qt::ToolTipRole ? Qt::DisplayRole : role);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return value;
    if (value.isNull())
        return QString();
    if (item.column() == m_dayColumn) {
        const QDate day = dateFromLedgerText(value.toString());
        if (day.isValid())
            return QLocale().toString(day, QLocale::ShortFormat);
    }
    if (value.typeId() == QMetaType::Double)
        return numberText(value.toDouble());
    return value;
}

void GridModel::queryChange()
{
    m_dayColumn = record().indexOf(Field::Day);
}
