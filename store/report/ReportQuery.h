#pragma once

#include <memory>
#include "store/budget/MonthTotals.h"
#include "ledger/Record.h"

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace Sqlite {
class Db;
class File;
}
class LedgerStore;

// One group of a report: a category (null for records without one), a month
// ("YYYY-MM") or a day, with its exact sum in ten-thousandths and its records.
struct ReportGroup {
    QVariant key;
    qint64 units = 0;
    qint64 count = 0;   // records (of a category; the over-time groups leave it 0)
};

// What a report shows for one period, every sum exact (ten-thousandths).
struct ReportFigures {
    QDate from;
    QDate to;
    // The over-time groups: days within one month; years past ten of them,
    // where months would be hundreds of unreadable bars; months otherwise.
    enum class Step { Day, Month, Year };
    Step step = Step::Month;
    static constexpr int MostMonths = 120;
    qint64 units = 0;
    qint64 count = 0;
    bool hasPrevious = false;    // a previous period was asked for
    QDate previousFrom;
    QDate previousTo;
    qint64 previousUnits = 0;
    qint64 previousCount = 0;
    // A period that goes on after today: the days passed (from..passedTo) and
    // their sum, which the daily average and the comparison count. Invalid: all of it.
    QDate passedTo;
    qint64 passedUnits = 0;
    qint64 daysCounted() const;
    qint64 unitsCounted() const { return passedTo.isValid() ? passedUnits : units; }
    QList<ReportGroup> categories;   // largest first
    QList<ReportGroup> periods;      // in order of time, keyed "YYYY-MM-DD", "YYYY-MM" or "YYYY"
};
Q_DECLARE_METATYPE(ReportFigures)

// What a report is asked for; an invalid from asks for the whole ledger.
struct ReportRequest {
    QDate from;
    QDate to;
    QDate previousFrom;   // invalid: no comparison
    QDate previousTo;
    QDate today = {};     // invalid: the whole period counts as passed
};
Q_DECLARE_METATYPE(ReportRequest)

// The report's reads, on a read-only connection of its own to the ledger: it
// may live in a worker thread while the window's connection stays in the GUI
// thread (one SQLite connection is never shared between threads). Opened on
// first use; never creates or changes the file. Throws StoreError.
// A server ledger is read through the store interface instead, on a
// connection the caller opened for the worker: the same figures.
class ReportQuery
{
public:
    explicit ReportQuery(const QString &fileName = QStringLiteral("qian.mdb"));
    explicit ReportQuery(LedgerStore &store);
    ~ReportQuery();
    ReportQuery(const ReportQuery &) = delete;
    ReportQuery &operator=(const ReportQuery &) = delete;

    // The document's month totals (a snapshot): whole months and all time are then read from them.
    void useTotals(const MonthTotals::Months &totals) { m_totals = totals; }
    ReportFigures make(const ReportRequest &request);
    // The first and last day holding records; invalid dates when there are none.
    std::pair<QDate, QDate> span();

private:
    Sqlite::Db *handle();
    // Every figure once the period is known, within the read transaction or snapshot.
    void fill(const ReportRequest &request, ReportFigures &figures);
    // A server ledger's month cells of [from, to], read once for both splits of a report.
    QList<MonthCell> monthCells(const QDate &from, const QDate &to);
    // The exact sum and number of records of [from, to].
    std::pair<qint64, qint64> total(const QDate &from, const QDate &to);
    // The figures of whole months from the month totals, with no walk over records.
    void fromTotals(const MonthTotals::Months &totals, ReportFigures &figures);
    // The period's categories with their sums and records, largest first.
    QList<ReportGroup> categories(const QDate &from, const QDate &to);
    // The period's days, months or years, every one of them, and its total.
    QList<ReportGroup> overTime(const QDate &from, const QDate &to, ReportFigures::Step step, qint64 &units);

    QString m_fileName;
    std::unique_ptr<Sqlite::File> m_file;
    std::optional<MonthTotals::Months> m_totals;
    LedgerStore *m_store = nullptr;   // a server ledger's: the reads go through the interface
    struct Cells {
        QDate from;
        QDate to;
        QList<MonthCell> cells;
    };
    std::optional<Cells> m_cells;
};
