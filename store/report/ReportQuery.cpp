/*
 * Builds the figures of a report for one period, either from a ledger file opened read-only
 * through SQLite or through a LedgerStore interface when one was given. make settles the period
 * (the span of all records when none was asked for), then runs fill inside one read transaction or
 * one store snapshot so every figure sees the same records. fill picks the over-time step and
 * takes whole months from the month totals when they were supplied, otherwise it reads the
 * over-time groups and categories. It then adds the sum of the days already passed and the
 * previous period's totals. The file connection is opened lazily, and a server ledger's month
 * cells are cached per period.
 */
#include "store/report/ReportQuery.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/ReportPeriods.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Statements.h"
#include "store/report/ReportStatements.h"
#include "store/api/StoreError.h"
#include "store/api/LedgerStore.h"


#include <algorithm>
#include <tuple>

namespace {

// The report's reads on the one plumbing, with the binders its statements use.
class Statement : public Sqlite::Statement
{
public:
    using Sqlite::Statement::Statement;

    void bindDay(const char *name, const QDate &day) { bind(name, ledgerDateText(day)); }
    void bindWhole(const char *name, qint64 value) { bind(name, value); }
    void bindCategory(const QVariant &category) { bind(":category", category); }
    void bindText(const char *name, const char *text) { bind(name, QString::fromUtf8(text)); }
    // A NULL column gives a null QVariant, not an empty string, so records without a category stay
    // apart from a category named "".
    QVariant text(int column) const { return isNull(column) ? QVariant() : QVariant(Sqlite::Statement::text(column)); }
    // An exact sum as the catalogue gives it (divided once), back to whole ten-thousandths.
    qint64 units(int column) const { return amountUnits(real(column)); }
    qint64 whole(int column) const { return integer(column); }
};

// The period's days, months or years through the store interface, each one
// listed (those without records at 0) and keyed as the file's statement keys them.
QList<ReportGroup> overTimeOf(LedgerStore &store, const QList<MonthCell> &months, const QDate &from, const QDate &to,
                              ReportFigures::Step step, qint64 &units)
{
    using Step = ReportFigures::Step;
    // Sums are keyed the way the walk below formats its dates, so it finds them: for a Year step,
    // a month cell "2024-03" adds into "2024".
    QMap<QString, qint64> sums;
    if (step == Step::Day) {
        for (const DayTotal &day : store.dayTotals(from, to))
            sums[day.day.toString(Qt::ISODate)] += day.totals.sum.units();
    } else {
        for (const MonthCell &cell : months)
            sums[step == Step::Year ? cell.month.left(4) : cell.month] += cell.sum.units();
    }
    const QString format = step == Step::Day ? QStringLiteral("yyyy-MM-dd")
                         : step == Step::Month ? QStringLiteral("yyyy-MM") : QStringLiteral("yyyy");
    QList<ReportGroup> result;
    units = 0;
    // The walk starts on the first day of the month or year, so addMonths and addYears stay
    // aligned. For example, from 2024-03-15 with a Month step starts at 2024-03-01.
    const QDate start = step == Step::Day ? from : step == Step::Month ? QDate(from.year(), from.month(), 1)
                                                                       : QDate(from.year(), 1, 1);
    // The isValid check ends the walk if stepping leaves QDate's range.
    for (QDate each = start; each.isValid() && each <= to;
         each = step == Step::Day ? each.addDays(1) : step == Step::Month ? each.addMonths(1) : each.addYears(1)) {
        const QString key = each.toString(format);
        const qint64 part = sums.value(key);
        result.append({key, part, 0});
        units += part;
    }
    return result;
}

} // namespace

qint64 ReportFigures::daysCounted() const
{
    // Without a period it counts as one day rather than zero. Otherwise from 2024-03-01 with
    // passedTo 2024-03-10 gives 10 days.
    if (!from.isValid())
        return 1;
    return from.daysTo(passedTo.isValid() ? passedTo : to) + 1;
}

ReportQuery::ReportQuery(const QString &fileName) : m_fileName(fileName) {}

ReportQuery::ReportQuery(LedgerStore &store) : m_store(&store) {}

ReportQuery::~ReportQuery() = default;

Sqlite::Db *ReportQuery::handle()
{
    // Read-only: the report never writes, and a missing file is not created.
    if (!m_file)
        m_file = std::make_unique<Sqlite::File>(m_fileName, Sqlite::File::ReadOnly);
    // The file is opened on the first call only; later calls reuse the same connection.
    return m_file->handle();
}

namespace {
void rank(QList<ReportGroup> &groups);
}

QList<ReportGroup> ReportQuery::categories(const QDate &from, const QDate &to)
{
    if (m_store) {
        // The month cells of the period, gathered by category: a record without one is its own group.
        QList<ReportGroup> result;
        for (const MonthCell &cell : monthCells(from, to)) {
            const QVariant key = cell.category.isNull() ? QVariant() : QVariant(cell.category);
            auto found = std::find_if(result.begin(), result.end(), [&key](const ReportGroup &group) {
                // Keys match only when both are null or both are named with equal text, so a null
                // key and "" never merge.
                return group.key.isNull() == key.isNull() && group.key.toString() == key.toString();
            });
            if (found == result.end())
                result.append({key, cell.sum.units(), cell.count});
            else
                found->units += cell.sum.units(), found->count += cell.count;
        }
        // Cells with no records would add empty categories, so they are dropped.
        result.removeIf([](const ReportGroup &group) { return group.count == 0; });
        rank(result);
        return result;
    }
    // File path: lists every category, then runs one total query per category, with null standing
    // for the records without one.
    QList<QVariant> names;
    Statement listed(handle(), Statements::LedgerCategories, m_fileName);
    while (listed.next())
        names.append(listed.text(0));
    names.append(QVariant());   // records without a category
    Statement query(handle(), Statements::ReportCategoryTotal, m_fileName);
    query.bindDay(":p1", from);
    query.bindDay(":p2", to);
    QList<ReportGroup> result;
    for (const QVariant &name : names) {
        // The one prepared statement is reset and rebound for each category rather than prepared
        // again.
        query.reset();
        query.bindCategory(name);
        // Only categories holding records in the period become groups.
        if (query.next() && query.whole(1) > 0)
            result.append({name, query.units(0), query.whole(1)});
    }
    rank(result);
    return result;
}

QList<ReportGroup> ReportQuery::overTime(const QDate &from, const QDate &to, ReportFigures::Step step, qint64 &units)
{
    using Step = ReportFigures::Step;
    if (m_store)
        return overTimeOf(*m_store, step == Step::Day ? QList<MonthCell>() : monthCells(from, to), from, to, step, units);
    Statement query(handle(), Statements::ReportOverTime, m_fileName);
    query.bindDay(":p1", from);
    query.bindDay(":p2", to);
    const QDate start = step == Step::Day ? from : step == Step::Month ? QDate(from.year(), from.month(), 1)
                                                                       : QDate(from.year(), 1, 1);
    query.bindDay(":start", start);
    // The statement walks from start by this stride and cuts keys to width characters: 10 for
    // "YYYY-MM-DD", 7 for "YYYY-MM" and 4 for "YYYY".
    query.bindText(":stride", step == Step::Day ? "+1 day" : step == Step::Month ? "+1 month" : "+1 year");
    query.bindWhole(":width", step == Step::Day ? 10 : step == Step::Month ? 7 : 4);
    QList<ReportGroup> result;
    units = 0;
    while (query.next()) {
        result.append({query.text(0), query.units(1), 0});
        // Each row carries the period's total in column 2; the value from the last row read is
        // kept.
        units = query.units(2);
    }
    return result;
}

QList<MonthCell> ReportQuery::monthCells(const QDate &from, const QDate &to)
{
    // The cache is keyed on the period, so categories and overTime of one report share a single
    // read. Only the store path calls this, since it dereferences m_store.
    if (!m_cells || m_cells->from != from || m_cells->to != to)
        m_cells = Cells{from, to, m_store->monthCells(from, to)};
    return m_cells->cells;
}

std::pair<qint64, qint64> ReportQuery::total(const QDate &from, const QDate &to)
{
    if (m_store) {
        Filter period;
        period.from = from;
        period.to = to;
        const Totals totals = m_store->totals(period);
        return {totals.sum.units(), totals.count};
    }
    Statement query(handle(), Statements::ReportTotal, m_fileName);
    query.bindDay(":p1", from);
    query.bindDay(":p2", to);
    if (!query.next())
        return {0, 0};
    return {query.units(0), query.whole(1)};
}

std::pair<QDate, QDate> ReportQuery::span()
{
    if (m_store) {
        // The first record by day each way: one row apiece.
        std::pair<QDate, QDate> ends;
        // Both ends start as invalid dates. Each scan asks for pages of one record in day order,
        // takes the first record's day, and returns false to stop after that page.
        m_store->scan({}, Order::ByDay, 1, [&ends](const QList<Record> &page) {
            ends.first = page.constFirst().day;
            return false;
        });
        m_store->scan({}, Order::ByDayDescending, 1, [&ends](const QList<Record> &page) {
            ends.second = page.constFirst().day;
            return false;
        });
        return ends;
    }
    Statement query(handle(), Statements::ReportSpan, m_fileName);
    // No row leaves both ends invalid, which make treats as an empty ledger.
    if (!query.next())
        return {};
    return {dateFromLedgerText(query.text(0).toString()), dateFromLedgerText(query.text(1).toString())};
}

namespace {

bool wholeMonths(const QDate &from, const QDate &to)
{
    // True when from is a 1st and to is the last day of its month. For 2024-02-29: addDays(-28)
    // gives 02-01, addMonths(1) gives 03-01, and addDays(-1) gives 02-29, which is equal.
    return from.day() == 1 && to == to.addDays(1 - to.day()).addMonths(1).addDays(-1);
}

// The sum and records of the whole months first..last in the month totals.
std::pair<qint64, qint64> monthsTotal(const MonthTotals::Months &totals, const QDate &first, const QDate &last)
{
    qint64 units = 0;
    qint64 count = 0;
    const QString end = last.toString(QStringLiteral("yyyy-MM"));
    // Keys are zero-padded "yyyy-MM", so string order is month order; the walk starts at the first
    // month and stops after the last.
    for (auto it = totals.lowerBound(first.toString(QStringLiteral("yyyy-MM"))); it != totals.cend() && it.key() <= end; ++it) {
        for (const MonthTotals::Cell &cell : it.value()) {
            units += cell.units;
            count += cell.count;
        }
    }
    return {units, count};
}

// Largest first, ties by name as SQLite orders them (bytes of UTF-8, no category first),
// the ranking the "其他" list uses. The server's figures rank the same way.
void rank(QList<ReportGroup> &groups)
{
    // Larger sums come first. On equal sums a null key comes before any named one, and named keys
    // compare by their UTF-8 bytes.
    std::sort(groups.begin(), groups.end(), [](const ReportGroup &a, const ReportGroup &b) {
        if (a.units != b.units)
            return a.units > b.units;
        if (a.key.isNull() || b.key.isNull())
            return a.key.isNull() && !b.key.isNull();
        return a.key.toString().toUtf8() < b.key.toString().toUtf8();
    });
}

} // namespace

void ReportQuery::fromTotals(const MonthTotals::Months &totals, ReportFigures &figures)
{
    using Step = ReportFigures::Step;
    const QString first = figures.from.toString(QStringLiteral("yyyy-MM"));
    const QString last = figures.to.toString(QStringLiteral("yyyy-MM"));
    QList<ReportGroup> categories;
    QMap<QString, qint64> periods;
    // Within the period's months, cells are merged into categories by the same null-aware match as
    // categories(), and each month's sum goes to its month or its year key.
    for (auto it = totals.lowerBound(first); it != totals.cend() && it.key() <= last; ++it) {
        qint64 monthUnits = 0;
        for (const MonthTotals::Cell &cell : it.value()) {
            monthUnits += cell.units;
            auto found = std::find_if(categories.begin(), categories.end(), [&cell](const ReportGroup &group) {
                return group.key.isNull() == cell.category.isNull() && group.key.toString() == cell.category.toString();
            });
            if (found == categories.end())
                categories.append({cell.category, cell.units, cell.count});
            else
                found->units += cell.units, found->count += cell.count;
        }
        if (figures.step != Step::Day)
            periods[figures.step == Step::Year ? it.key().left(4) : it.key()] += monthUnits;
    }
    categories.removeIf([](const ReportGroup &group) { return group.count == 0; });
    rank(categories);
    figures.categories = categories;
    // The totals come from the merged categories. count is only added to, so it relies on figures
    // arriving with a count of 0.
    figures.units = 0;
    for (const ReportGroup &group : std::as_const(categories)) {
        figures.count += group.count;
        figures.units += group.units;
    }
    if (figures.step == Step::Day) {
        qint64 units = 0;
        // A day step cannot come from month totals, so days are read by overTime. Its total goes
        // to a local, because figures.units already came from the totals.
        figures.periods = overTime(figures.from, figures.to, figures.step, units);
        return;
    }
    // Every month or year of the period, those without records at 0, as the statement gives them.
    const bool years = figures.step == Step::Year;
    // Every month or year of the period is listed, with 0 where no cell contributed, matching the
    // file statement's shape.
    for (QDate each = years ? QDate(figures.from.year(), 1, 1) : QDate(figures.from.year(), figures.from.month(), 1);
         each <= figures.to;
         each = years ? each.addYears(1) : each.addMonths(1)) {
        const QString key = each.toString(years ? QStringLiteral("yyyy") : QStringLiteral("yyyy-MM"));
        figures.periods.append({key, periods.value(key), 0});
    }
}

ReportFigures ReportQuery::make(const ReportRequest &request)
{
    ReportFigures figures;
    figures.from = request.from;
    figures.to = request.to;
    if (m_store) {
        // One snapshot: every figure sees the same records while other members write.
        LedgerStore *ledger = m_store;
        // Inside the snapshot m_store points at the snapshot's store, so span, fill and the cells
        // they read all go through it.
        ledger->readSnapshot([&](LedgerStore &moment) {
            m_store = &moment;
            if (!figures.from.isValid())
                std::tie(figures.from, figures.to) = span();
            // An empty ledger leaves the span invalid, and fill is skipped.
            if (figures.from.isValid())
                fill(request, figures);
        });
        m_store = ledger;
        // The cached cells came from this snapshot; clearing them keeps a later make from reusing
        // them.
        m_cells.reset();
        return figures;
    }
    if (!figures.from.isValid()) {
        std::tie(figures.from, figures.to) = span();
        if (!figures.from.isValid())
            return figures;   // an empty ledger
    }
    // One read transaction: every figure of the report sees the same records.
    handle();
    m_file->exec("BEGIN");
    try {
        fill(request, figures);
    } catch (...) {
        // Any failure rolls the read transaction back before rethrowing, so the connection is not
        // left inside it.
        Sqlite::rollback(m_file->handle());
        throw;
    }
    m_file->exec("COMMIT");
    return figures;
}

void ReportQuery::fill(const ReportRequest &request, ReportFigures &figures)
{
    // Counts the calendar months touched. For 2023-11-01 to 2024-02-29: 1*12 + 2 - 11 + 1 = 4, so
    // Month. 1 gives Day, and more than MostMonths (120) gives Year.
    const int months = (figures.to.year() - figures.from.year()) * 12 + figures.to.month() - figures.from.month() + 1;
    figures.step = months == 1                            ? ReportFigures::Step::Day
                 : months > ReportFigures::MostMonths ? ReportFigures::Step::Year
                                                       : ReportFigures::Step::Month;
    // All time is whole months too: no record lies outside the span.
    if (m_totals && (!request.from.isValid() || wholeMonths(figures.from, figures.to))) {
        fromTotals(*m_totals, figures);
    } else {
        figures.periods = overTime(figures.from, figures.to, figures.step, figures.units);
        figures.categories = categories(figures.from, figures.to);
        for (const ReportGroup &group : figures.categories)
            figures.count += group.count;
    }
    // With no records at all, the zero-filled over-time groups are dropped.
    if (figures.count == 0)
        figures.periods.clear();
    figures.passedTo = passedUntil(figures.from, figures.to, request.today);
    // passedUnits is read only when passedUntil gives a valid end; otherwise unitsCounted falls
    // back to the full sum.
    if (figures.passedTo.isValid())
        figures.passedUnits = total(figures.from, figures.passedTo).first;
    if (request.previousFrom.isValid()) {
        figures.hasPrevious = true;
        figures.previousFrom = request.previousFrom;
        figures.previousTo = request.previousTo;
        // The previous period also comes from the month totals when it is whole months, and from a
        // total read otherwise.
        std::tie(figures.previousUnits, figures.previousCount) =
            m_totals && wholeMonths(request.previousFrom, request.previousTo)
            ? monthsTotal(*m_totals, request.previousFrom, request.previousTo)
            : total(request.previousFrom, request.previousTo);
    }
}
