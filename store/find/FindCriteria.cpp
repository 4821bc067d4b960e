#include "store/find/FindCriteria.h"

#include "ledger/ExpenseRecord.h"
#include "store/grid/RowReader.h"
#include "store/engine/Sqlite.h"
#include "store/find/FindStatements.h"

QStringList FindCriteria::fragments() const
{
    QStringList chosen;
    if (fromDay)
        chosen.append(Statements::FindFromDay);
    if (toDay)
        chosen.append(Statements::FindToDay);
    if (category)
        chosen.append(Statements::FindCategory);
    if (!text.isEmpty())
        chosen.append(Statements::FindText);
    if (lowUnits)
        chosen.append(Statements::FindLowAmount);
    if (highUnits)
        chosen.append(Statements::FindHighAmount);
    if (m_narrowed)
        chosen.append(Statements::FindIdRange);
    return chosen;
}

QString FindCriteria::listStatement() const
{
    return Statements::findStatement(Statements::FindList, fragments());
}

QString FindCriteria::summaryStatement() const
{
    return Statements::findStatement(Statements::FindSummary, fragments());
}

void FindCriteria::narrowTo(const FindSummary &summary)
{
    // A day or category criterion already reads only its part of an index.
    if (fromDay || toDay || category)
        return;
    m_narrowed = true;
    m_firstId = summary.firstId;
    m_lastId = summary.lastId;
}

QVariantMap FindCriteria::parameters() const
{
    QVariantMap values;
    if (fromDay)
        values.insert(QStringLiteral("fromDay"), ledgerDateText(*fromDay));
    if (toDay)
        values.insert(QStringLiteral("toDay"), ledgerDateText(*toDay));
    if (category)
        values.insert(QStringLiteral("category"), *category);
    if (!text.isEmpty()) {
        const QString pattern = containsPattern(text);
        values.insert(QStringLiteral("itemPattern"), pattern);
        values.insert(QStringLiteral("notePattern"), pattern);
    }
    if (lowUnits)
        values.insert(QStringLiteral("lowUnits"), *lowUnits);
    if (highUnits)
        values.insert(QStringLiteral("highUnits"), *highUnits);
    if (m_narrowed) {
        values.insert(QStringLiteral("firstId"), m_firstId);
        values.insert(QStringLiteral("lastId"), m_lastId);
    }
    return values;
}

QString containsPattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

FindSummary findSummary(StoreConnection &connection, const FindCriteria &criteria)
{
    const QList<QVariantList> rows = readRows(connection, criteria.summaryStatement(), criteria.parameters());
    FindSummary summary;
    if (!rows.isEmpty() && rows.first().size() >= 4) {
        summary.count = rows.first().at(0).toLongLong();
        summary.total = rows.first().at(1).toDouble();
        summary.firstId = rows.first().at(2);
        summary.lastId = rows.first().at(3);
    }
    return summary;
}

FindSummary findSummary(const QString &fileName, const FindCriteria &criteria)
{
    Sqlite::File file(fileName, Sqlite::File::ReadOnly);
    Sqlite::Statement statement(file.handle(), criteria.summaryStatement(), fileName);
    statement.bind(criteria.parameters());
    FindSummary summary;
    if (statement.next()) {
        summary.count = statement.integer(0);
        summary.total = statement.real(1);
        summary.firstId = statement.value(2);
        summary.lastId = statement.value(3);
    }
    return summary;
}
