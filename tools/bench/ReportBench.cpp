// The report window's reads: a month, a year and the whole ledger, each as
// the window asks for them (a connection of its own opened per report, the
// period's total, its categories, its months or days, the previous period's
// total) beside the same statements on one open raw SQLite connection.
#include "FeatureBench.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/report/ReportQuery.h"
#include "store/sqlite/Statements.h"
#include "store/report/ReportStatements.h"
#include "ui/report/ReportWindow.h"

#include <QDate>
#include <QDir>
#include <QTableView>

#include <sqlite3.h>

namespace {

// The same SQL without the program's code: prepared, bound and stepped on the C API.
struct RawReport {
    sqlite3 *db;
    qint64 units = 0;
    qint64 count = 0;

    sqlite3_stmt *prepare(const QString &statement, const QDate &from, const QDate &to)
    {
        sqlite3_stmt *query = nullptr;
        const QByteArray text = statement.toUtf8();
        sqlite3_prepare_v2(db, text.constData(), int(text.size()), &query, nullptr);
        const QByteArray first = from.toString(Qt::ISODate).toUtf8();
        const QByteArray last = to.toString(Qt::ISODate).toUtf8();
        sqlite3_bind_text(query, sqlite3_bind_parameter_index(query, ":p1"), first.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(query, sqlite3_bind_parameter_index(query, ":p2"), last.constData(), -1, SQLITE_TRANSIENT);
        return query;
    }

    void make(const QDate &from, const QDate &to, int width, const QDate &previousFrom, const QDate &previousTo)
    {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *query = prepare(Statements::ReportOverTime, from, to);
        sqlite3_bind_int(query, sqlite3_bind_parameter_index(query, ":width"), width);
        const QDate start = width == 10 ? from : width == 7 ? QDate(from.year(), from.month(), 1) : QDate(from.year(), 1, 1);
        const QByteArray startText = start.toString(Qt::ISODate).toUtf8();
        sqlite3_bind_text(query, sqlite3_bind_parameter_index(query, ":start"), startText.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(query, sqlite3_bind_parameter_index(query, ":stride"),
                          width == 10 ? "+1 day" : width == 7 ? "+1 month" : "+1 year", -1, SQLITE_STATIC);
        while (sqlite3_step(query) == SQLITE_ROW)
            units = amountUnits(sqlite3_column_double(query, 2));
        sqlite3_finalize(query);
        count = 0;
        QList<QByteArray> names;
        query = prepare(Statements::LedgerCategories, from, to);
        while (sqlite3_step(query) == SQLITE_ROW)
            names.append(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)));
        sqlite3_finalize(query);
        query = prepare(Statements::ReportCategoryTotal, from, to);
        const int category = sqlite3_bind_parameter_index(query, ":category");
        for (const QByteArray &name : names) {
            sqlite3_reset(query);
            sqlite3_bind_text(query, category, name.constData(), int(name.size()), SQLITE_STATIC);
            while (sqlite3_step(query) == SQLITE_ROW)
                count += sqlite3_column_int64(query, 1);
        }
        sqlite3_reset(query);
        sqlite3_bind_null(query, category);
        while (sqlite3_step(query) == SQLITE_ROW)
            count += sqlite3_column_int64(query, 1);
        sqlite3_finalize(query);
        if (previousFrom.isValid()) {
            query = prepare(Statements::ReportTotal, previousFrom, previousTo);
            while (sqlite3_step(query) == SQLITE_ROW) {}
            sqlite3_finalize(query);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

static FeatureBench::Registration report(QStringLiteral("report"), [](FeatureBench::Context &bench) {
    const QDate monthStart = QDate::fromString(bench.month + QStringLiteral("-01"), Qt::ISODate);
    const QString file = QDir(bench.folder).filePath(QStringLiteral("qian.mdb"));
    sqlite3 *raw = bench.openRaw();
    if (!raw) {
        bench.fail(QStringLiteral("report: cannot open the ledger"));
        return;
    }
    ReportQuery spanQuery(file);
    const auto [first, last] = spanQuery.span();

    struct Case {
        QString name;
        ReportRequest request;
        int width;
    };
    const QDate monthEnd = monthStart.addMonths(1).addDays(-1);
    const QDate yearStart(monthStart.year(), 1, 1);
    const QDate yearEnd(monthStart.year(), 12, 31);
    const int allMonths = (last.year() - first.year()) * 12 + last.month() - first.month() + 1;
    const QList<Case> cases{
        {QStringLiteral("report: a month"),
         {monthStart, monthEnd, monthStart.addMonths(-1), monthStart.addDays(-1)},
         10},
        {QStringLiteral("report: a year"), {yearStart, yearEnd, yearStart.addYears(-1), yearStart.addDays(-1)},
         7},
        {QStringLiteral("report: all time"), {}, allMonths > ReportFigures::MostMonths ? 4 : 7},
    };
    for (const Case &item : cases) {
        ReportFigures figures;
        const double ours = FeatureBench::Context::time(bench.runs, [&] {
            // A connection per report, as the window's reader opens one.
            ReportQuery query(file);
            figures = query.make(item.request);
        });
        RawReport floor{raw};
        const QDate from = item.request.from.isValid() ? item.request.from : first;
        const QDate to = item.request.from.isValid() ? item.request.to : last;
        const double floorMs = FeatureBench::Context::time(bench.runs, [&] {
            floor.make(from, to, item.width, item.request.previousFrom, item.request.previousTo);
        });
        qint64 categoryUnits = 0;
        for (const ReportGroup &group : figures.categories)
            categoryUnits += group.units;
        FeatureBench::Figure figure;
        figure.name = item.name;
        figure.ours = ours;
        figure.floor = floorMs;
        figure.floorWhat = QStringLiteral("the same SQL, raw SQLite C API, open connection");
        figure.runs = bench.runs;
        figure.answer = QStringLiteral("%1 units, %2 records, categories %3").arg(figures.units).arg(figures.count).arg(categoryUnits);
        figure.expected = QStringLiteral("%1 units, %2 records, categories %1").arg(floor.units).arg(floor.count);
        figure.ok = figure.answer == figure.expected && figures.count > 0;
        bench.report(figure);
        if (!figure.ok)
            bench.fail(item.name + QStringLiteral(": ") + figure.answer + QStringLiteral(" != ") + figure.expected);
    }
    FeatureBench::Context::closeRaw(raw);
});

// The GUI thread's part of a period switch with a household that keeps 10,000
// categories: the figures arrive read; the table, the donut and the bars are
// refilled. Alternates two periods so no refill finds the same figures shown.
static FeatureBench::Registration reportWindowBench(QStringLiteral("report window"), [](FeatureBench::Context &bench) {
    constexpr int Categories = 10000;
    auto figuresOf = [](const QDate &from, qint64 scale) {
        ReportFigures figures;
        figures.from = from;
        figures.to = from.addMonths(1).addDays(-1);
        figures.step = ReportFigures::Step::Day;
        for (int index = 0; index < Categories; ++index) {
            const qint64 units = (Categories - index) * scale;
            figures.categories.append({QStringLiteral("类别%1").arg(index, 5, 10, QLatin1Char('0')), units, 3});
            figures.units += units;
            figures.count += 3;
        }
        for (QDate day = figures.from; day <= figures.to; day = day.addDays(1))
            figures.periods.append({day.toString(Qt::ISODate), figures.units / figures.from.daysInMonth(), 0});
        return figures;
    };
    const QList<ReportFigures> periods{figuresOf(QDate(2024, 1, 1), 10000), figuresOf(QDate(2024, 2, 1), 7000)};
    LedgerDocument ledger(QDir(bench.folder).filePath(QStringLiteral("qian.mdb")));
    ReportWindow window(ledger);
    window.resize(window.sizeHint());
    window.show();
    int next = 0;
    const double ms = FeatureBench::Context::time(bench.runs, [&] {
        window.display(periods.at(next));
        next = 1 - next;
    });
    const int rows = window.findChild<QTableView *>(QStringLiteral("tblCategories"))->model()->rowCount();
    FeatureBench::Figure figure;
    figure.name = QStringLiteral("report: a period switch with %1 categories (GUI thread)").arg(Categories);
    figure.ours = ms;
    figure.runs = bench.runs;
    figure.answer = QStringLiteral("%1 rows").arg(rows);
    figure.expected = QStringLiteral("%1 rows").arg(Categories + 1);
    figure.ok = figure.answer == figure.expected;
    bench.report(figure);
    if (!figure.ok)
        bench.fail(figure.name + QStringLiteral(": ") + figure.answer);
});

} // namespace
