#include "store/report/ReportQuery.h"

#include "ledger/ExpenseRecord.h"
#include "store/engine/SqlSupport.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreError.h"

#include <QSqlError>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <sqlite3.h>

namespace {

[[noreturn]] void fail(sqlite3 *db, int code, const QString &fileName)
{
    const QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    throwStoreFailure(QSqlError(QString(), text, QSqlError::StatementError, QString::number(code)), fileName);
}

class Statement
{
public:
    Statement(sqlite3 *db, const QString &sql, const QString &fileName) : m_db(db), m_fileName(fileName)
    {
        const QByteArray text = sql.toUtf8();
        const int code = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr);
        if (code != SQLITE_OK)
            fail(db, code, fileName);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bindDay(const char *name, const QDate &day)
    {
        const int index = sqlite3_bind_parameter_index(m_statement, name);
        const QByteArray text = ledgerDateText(day).toUtf8();
        if (index > 0)
            sqlite3_bind_text(m_statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bindWhole(const char *name, qint64 value)
    {
        sqlite3_bind_int64(m_statement, sqlite3_bind_parameter_index(m_statement, name), value);
    }
    void bindCategory(const QVariant &category)
    {
        const int index = sqlite3_bind_parameter_index(m_statement, ":category");
        if (category.isNull()) {
            sqlite3_bind_null(m_statement, index);
            return;
        }
        const QByteArray text = category.toString().toUtf8();
        sqlite3_bind_text(m_statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    void reset() { sqlite3_reset(m_statement); }
    void bindText(const char *name, const char *text)
    {
        sqlite3_bind_text(m_statement, sqlite3_bind_parameter_index(m_statement, name), text, -1, SQLITE_STATIC);
    }
    bool next()
    {
        const int code = sqlite3_step(m_statement);
        if (code == SQLITE_ROW)
            return true;
        if (code != SQLITE_DONE)
            fail(m_db, code, m_fileName);
        return false;
    }
    QVariant text(int column)
    {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
            return QVariant();
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)),
                                 sqlite3_column_bytes(m_statement, column));
    }
    qint64 units(int column) { return unitsOf(sqlite3_column_double(m_statement, column)); }
    qint64 whole(int column) { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3 *m_db;
    QString m_fileName;
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

qint64 unitsOf(double amount)
{
    return std::llround(amount * AmountScale);
}

ReportQuery::ReportQuery(const QString &fileName) : m_fileName(fileName) {}

ReportQuery::~ReportQuery()
{
    sqlite3_close(m_db);
}

sqlite3 *ReportQuery::handle()
{
    if (m_db)
        return m_db;
    // Read-only: the report never writes, and a missing file is not created.
    const QByteArray uri = QStringLiteral("file:%1?mode=ro")
                               .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_fileName, "/")))
                               .toUtf8();
    sqlite3 *db = nullptr;
    const int code = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (code != SQLITE_OK) {
        const QString text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        sqlite3_close(db);
        throwStoreFailure(QSqlError(QString(), text, QSqlError::ConnectionError, QString::number(code)), m_fileName);
    }
    // The window's own changes wait at most as long on this reader as on any other.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    m_db = db;
    return m_db;
}

QList<ReportGroup> ReportQuery::categories(const QDate &from, const QDate &to)
{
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
        query.reset();
        query.bindCategory(name);
        if (query.next() && query.whole(1) > 0)
            result.append({name, query.units(0), query.whole(1)});
    }
    // Largest first, ties by name as SQLite orders them (bytes of UTF-8, no category first),
    // the ranking the "其他" list uses.
    std::sort(result.begin(), result.end(), [](const ReportGroup &a, const ReportGroup &b) {
        if (a.units != b.units)
            return a.units > b.units;
        if (a.key.isNull() || b.key.isNull())
            return a.key.isNull() && !b.key.isNull();
        return a.key.toString().toUtf8() < b.key.toString().toUtf8();
    });
    return result;
}

QList<ReportGroup> ReportQuery::overTime(const QDate &from, const QDate &to, ReportFigures::Step step, qint64 &units)
{
    using Step = ReportFigures::Step;
    Statement query(handle(), Statements::ReportOverTime, m_fileName);
    query.bindDay(":p1", from);
    query.bindDay(":p2", to);
    const QDate start = step == Step::Day ? from : step == Step::Month ? QDate(from.year(), from.month(), 1)
                                                                       : QDate(from.year(), 1, 1);
    query.bindDay(":start", start);
    query.bindText(":stride", step == Step::Day ? "+1 day" : step == Step::Month ? "+1 month" : "+1 year");
    query.bindWhole(":width", step == Step::Day ? 10 : step == Step::Month ? 7 : 4);
    QList<ReportGroup> result;
    units = 0;
    while (query.next()) {
        result.append({query.text(0), query.units(1), 0});
        units = query.units(2);
    }
    return result;
}

std::pair<qint64, qint64> ReportQuery::total(const QDate &from, const QDate &to)
{
    Statement query(handle(), Statements::ReportTotal, m_fileName);
    query.bindDay(":p1", from);
    query.bindDay(":p2", to);
    if (!query.next())
        return {0, 0};
    return {query.units(0), query.whole(1)};
}

std::pair<QDate, QDate> ReportQuery::span()
{
    Statement query(handle(), Statements::ReportSpan, m_fileName);
    if (!query.next())
        return {};
    return {dateFromLedgerText(query.text(0).toString()), dateFromLedgerText(query.text(1).toString())};
}

namespace {

bool wholeMonths(const QDate &from, const QDate &to)
{
    return from.day() == 1 && to == to.addDays(1 - to.day()).addMonths(1).addDays(-1);
}

// The sum and records of the whole months first..last in the month totals.
std::pair<qint64, qint64> monthsTotal(const MonthTotals::Months &totals, const QDate &first, const QDate &last)
{
    qint64 units = 0;
    qint64 count = 0;
    const QString end = last.toString(QStringLiteral("yyyy-MM"));
    for (auto it = totals.lowerBound(first.toString(QStringLiteral("yyyy-MM"))); it != totals.cend() && it.key() <= end; ++it) {
        for (const MonthTotals::Cell &cell : it.value()) {
            units += cell.units;
            count += cell.count;
        }
    }
    return {units, count};
}

// Largest first, ties by name as SQLite orders them (bytes of UTF-8, no category first),
// the ranking the "其他" list uses.
void rank(QList<ReportGroup> &groups)
{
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
    figures.units = 0;
    for (const ReportGroup &group : std::as_const(categories)) {
        figures.count += group.count;
        figures.units += group.units;
    }
    if (figures.step == Step::Day) {
        qint64 units = 0;
        figures.periods = overTime(figures.from, figures.to, figures.step, units);
        return;
    }
    // Every month or year of the period, those without records at 0, as the statement gives them.
    const bool years = figures.step == Step::Year;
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
    if (!figures.from.isValid()) {
        std::tie(figures.from, figures.to) = span();
        if (!figures.from.isValid())
            return figures;   // an empty ledger
    }
    // One read transaction: every figure of the report sees the same records.
    sqlite3_exec(handle(), "BEGIN", nullptr, nullptr, nullptr);
    try {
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
        if (figures.count == 0)
            figures.periods.clear();
        if (request.previousFrom.isValid()) {
            figures.hasPrevious = true;
            figures.previousFrom = request.previousFrom;
            figures.previousTo = request.previousTo;
            std::tie(figures.previousUnits, figures.previousCount) =
                m_totals && wholeMonths(request.previousFrom, request.previousTo)
                ? monthsTotal(*m_totals, request.previousFrom, request.previousTo)
                : total(request.previousFrom, request.previousTo);
        }
    } catch (...) {
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        throw;
    }
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    return figures;
}
