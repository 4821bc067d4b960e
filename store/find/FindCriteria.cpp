/*
 * Turns the find window's criteria into a statement and its bound values through one table of
 * criteria that both fragments() and parameters() walk, so each fragment added has its names bound
 * and an unset criterion adds neither. The summary statement is read first; narrowTo() then takes
 * its first and last 编号, adding the 编号 range to later list statements when no day or category
 * criterion bounds the read. filter() hands the same criteria to the store interface. The
 * findSummary overloads read count, exact total and 编号 bounds from a connection, a file or the
 * interface's totals.
 */
#include "store/find/FindCriteria.h"

#include "ledger/ExpenseRecord.h"
#include "store/grid/RowReader.h"
#include "store/sqlite/Sqlite.h"
#include "store/find/FindStatements.h"

// One row per criterion, in the order the statements name them: its fragment
// of the catalogue, the parameters it binds, and their values (none while the
// criterion is unset).
struct FindCriteria::Criterion {
    const QString *fragment;
    QStringList names;
    // Returns an empty list while the criterion is unset; otherwise one value per entry of names,
    // in the same order.
    QVariantList (*values)(const FindCriteria &criteria);
};

const QList<FindCriteria::Criterion> &FindCriteria::table()
{
    // Built once on first use; the order of the rows fixes the order of the fragments in the where
    // clause.
    static const QList<Criterion> criteria{
        {&Statements::FindFromDay, {QStringLiteral("fromDay")},
         [](const FindCriteria &c) { return c.fromDay ? QVariantList{ledgerDateText(*c.fromDay)} : QVariantList(); }},
        {&Statements::FindToDay, {QStringLiteral("toDay")},
         [](const FindCriteria &c) { return c.toDay ? QVariantList{ledgerDateText(*c.toDay)} : QVariantList(); }},
        {&Statements::FindCategory, {QStringLiteral("category")},
         [](const FindCriteria &c) { return c.category ? QVariantList{*c.category} : QVariantList(); }},
        {&Statements::FindText, {QStringLiteral("itemPattern"), QStringLiteral("notePattern")},
         [](const FindCriteria &c) {
             // Both LIKE terms take the same pattern; empty text counts as unset, so nothing is
             // bound and no fragment is added.
             const QString pattern = containsPattern(c.text);
             return c.text.isEmpty() ? QVariantList() : QVariantList{pattern, pattern};
         }},
        {&Statements::FindLowAmount, {QStringLiteral("lowUnits")},
         [](const FindCriteria &c) { return c.lowUnits ? QVariantList{*c.lowUnits} : QVariantList(); }},
        {&Statements::FindHighAmount, {QStringLiteral("highUnits")},
         [](const FindCriteria &c) { return c.highUnits ? QVariantList{*c.highUnits} : QVariantList(); }},
        {&Statements::FindIdRange, {QStringLiteral("firstId"), QStringLiteral("lastId")},
         [](const FindCriteria &c) { return c.m_narrowed ? QVariantList{c.m_firstId, c.m_lastId} : QVariantList(); }},
    };
    return criteria;
}

QStringList FindCriteria::fragments() const
{
    QStringList chosen;
    for (const Criterion &criterion : table()) {
        // A criterion counts as set exactly when it has values, the same test parameters()
        // applies, so fragments and bound names always agree.
        if (!criterion.values(*this).isEmpty())
            chosen.append(*criterion.fragment);
    }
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
    // A day or category criterion already reads only its part of an index;
    // a summary without bounds (a server's, listed by its filter) narrows nothing.
    if (fromDay || toDay || category || (summary.count > 0 && summary.firstId.isNull()))
        return;
    // With no matches min(编号) and max(编号) are null, so the range becomes between null and null and
    // the list returns no rows.
    m_narrowed = true;
    m_firstId = summary.firstId;
    m_lastId = summary.lastId;
}

QVariantMap FindCriteria::parameters() const
{
    QVariantMap bound;
    for (const Criterion &criterion : table()) {
        const QVariantList values = criterion.values(*this);
        // Each value goes to the name at its position, e.g. text 茶 binds both itemPattern and
        // notePattern to %茶%.
        for (qsizetype at = 0; at < values.size(); ++at)
            bound.insert(criterion.names.at(at), values.at(at));
    }
    return bound;
}

Filter FindCriteria::filter() const
{
    Filter same;
    // An unset day becomes an invalid QDate; the 编号 range set by narrowTo() is not carried over to
    // the filter.
    same.from = fromDay.value_or(QDate());
    same.to = toDay.value_or(QDate());
    same.category = category;
    // The engines take the text as typed and escape it themselves, as containsPattern does here.
    same.text = text;
    if (lowUnits)
        same.low = Amount::fromUnits(*lowUnits);
    if (highUnits)
        same.high = Amount::fromUnits(*highUnits);
    return same;
}

QString containsPattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    // For example 50%_off becomes %50\%\_off%, which the FindText fragment's escape clause reads
    // as the literal text anywhere in the field.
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
    // A result with fewer than four columns leaves the summary at its defaults: zero count and
    // total, null bounds.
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
    // A read-only handle of its own on the file, not the document's connection.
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

FindSummary findSummary(const Totals &totals)
{
    FindSummary summary;
    summary.count = totals.count;
    // Units are divided once by Amount::Scale, as the statements divide their integer sum once.
    summary.total = double(totals.sum.units()) / Amount::Scale;
    return summary;
}
