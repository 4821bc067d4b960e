#include "store/budget/MonthTotals.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "store/budget/BudgetStatements.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/StoreConnection.h"
#include "store/sqlite/Workers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// A change touching more months than this is built anew on a worker: each
// month read again is a read on the window's thread, at about 0.1 ms each.
constexpr qsizetype MonthsReadAgain = 24;

// Adds a day's (or month's) figures into its month's cell for the category.
void addInto(QList<MonthTotals::Cell> &cells, const QVariant &category, qint64 units, qint64 count)
{
    for (MonthTotals::Cell &cell : cells) {
        if (cell.category.isNull() == category.isNull() && cell.category.toString() == category.toString()) {
            cell.units += units;
            cell.count += count;
            return;
        }
    }
    cells.append({category, units, count});
}

} // namespace

MonthTotals::MonthTotals(StoreConnection &connection, QObject *parent) : QObject(parent), m_connection(connection)
{
    connect(&m_watcher, &QFutureWatcher<Months>::finished, this, &MonthTotals::finished);
    connect(&m_reread, &QFutureWatcher<Months>::finished, this, &MonthTotals::rereadFinished);
}

MonthTotals::~MonthTotals()
{
    if (m_cancel)
        *m_cancel = true;
    waitForWorker();
}

void MonthTotals::waitForWorker()
{
    // Waiting hands back a failure of the worker's read; it is the finished handler's to judge.
    for (QFutureWatcher<Months> *watcher : {&m_watcher, &m_reread}) {
        try {
            watcher->waitForFinished();
        } catch (...) {
        }
    }
}

MonthTotals::Months MonthTotals::fromCells(const QList<MonthCell> &cells)
{
    Months months;
    // The store says "no category" as a null text, as the file's own read does.
    for (const MonthCell &cell : cells)
        addInto(months[cell.month], cell.category.isNull() ? QVariant() : QVariant(cell.category), cell.sum.units(), cell.count);
    return months;
}

MonthTotals::Months MonthTotals::read(const QString &fileName, const std::atomic_bool &cancelled)
{
    Months months;
    Sqlite::File file(fileName, Sqlite::File::ReadOnly);
    Sqlite::Statement days(file.handle(), BudgetStatements::DayTotalsAll, fileName);
    while (!cancelled && days.next())
        addInto(months[days.text(0).left(7)], days.value(1), days.integer(2), days.integer(3));
    return months;
}

void MonthTotals::build()
{
    if (building()) {
        m_buildAgain = true;
        return;
    }
    m_buildAgain = false;
    m_touchedWhileBuilding.clear();
    m_cancel = std::make_shared<std::atomic_bool>(false);
    if (m_server) {
        // The figures shown stay until the new ones land: another member's change blanks no window.
        m_dataVersion = 0;
        m_rebuilding = true;
        m_watcher.setFuture(m_server->start<Months>([](LedgerStore &store) { return fromCells(store.monthCells({}, {})); }));
        return;
    }
    m_ready = false;
    // Taken before the worker's read begins: a foreign commit after it is seen at the next look.
    m_dataVersion = dataVersion();
    m_builtGeneration = m_connection.generation();
    const QString fileName = QFileInfo(m_connection.fileName()).absoluteFilePath();
    m_watcher.setFuture(QtConcurrent::run(ledgerWorkers(), [fileName, cancel = m_cancel] { return read(fileName, *cancel); }));
    // Its read lock would keep a save's commit waiting in the engine with the window frozen.
    m_connection.addOwnRead(QFuture<void>(m_watcher.future()));
}

bool MonthTotals::waitUntilReady(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    if (!m_ready && !building())
        build();
    while ((!m_ready || isCatchingUp()) && timer.elapsed() < milliseconds) {
        waitForWorker();
        QCoreApplication::processEvents();
        if (!building() && !m_rereading && m_dataVersion < 0)
            break;   // the build failed
    }
    return m_ready && !isCatchingUp();
}

void MonthTotals::finished()
{
    m_rebuilding = false;
    if (m_cancel && *m_cancel)
        return;
    if (m_buildAgain) {
        build();
        return;
    }
    Months built;
    try {
        built = m_watcher.result();
    } catch (...) {
        // The file could not be read (busy, missing, damaged): not ready, and the next look tries again;
        // the windows say what is wrong when they read the file themselves.
        m_dataVersion = -1;
        return;
    }
    m_months = built;
    m_categories.reset();
    m_ready = true;
    if (m_server)
        rereadLater(m_touchedWhileBuilding);
    else
        for (const QString &month : std::as_const(m_touchedWhileBuilding))
            rereadMonth(month);
    m_touchedWhileBuilding.clear();
    emit ready();
}

qint64 MonthTotals::dataVersion()
{
    try {
        return m_connection.firstValue(BudgetStatements::DataVersion).toLongLong();
    } catch (...) {
        return -1;   // no ledger to look at: the next look builds anew
    }
}

void MonthTotals::checkForeignChange()
{
    if (building())
        return;
    if (m_server) {
        if (m_dataVersion < 0)
            build();
        return;
    }
    if (m_builtGeneration != m_connection.generation() || dataVersion() != m_dataVersion || m_dataVersion < 0)
        build();
}

void MonthTotals::apply(const LedgerChange &change)
{
    if (change.replaced() || change.allDays) {
        build();
        return;
    }
    QSet<QString> months;
    for (const QDate &day : change.days)
        months.insert(monthKey(day));
    if (building()) {
        m_touchedWhileBuilding.unite(months);
        return;
    }
    if (!m_ready)
        return;
    if (m_server) {
        rereadLater(months);
        return;
    }
    if (months.size() > MonthsReadAgain) {
        build();
        return;
    }
    for (const QString &month : std::as_const(months))
        rereadMonth(month);
}

void MonthTotals::rereadMonth(const QString &month)
{
    const QDate first = QDate::fromString(month + QStringLiteral("-01"), Qt::ISODate);
    if (!first.isValid())
        return;
    m_connection.ensureOpen();
    Sqlite::Statement query(m_connection.nativeHandle(), BudgetStatements::MonthTotalsOfMonth, m_connection.fileName());
    query.bind({{QStringLiteral("p1"), ledgerDateText(first)}, {QStringLiteral("p2"), ledgerDateText(monthLastDay(first))}});
    QList<Cell> cells;
    while (query.next())
        cells.append({query.value(0), query.integer(1), query.integer(2)});
    if (cells.isEmpty())
        m_months.remove(month);
    else
        m_months.insert(month, cells);
    // A category seen for the first time is listed; one gone stays listed (at 0) until the next build.
    for (const Cell &cell : std::as_const(cells)) {
        if (m_categories && !m_categories->contains(cell.category))
            m_categories.reset();
    }
}

void MonthTotals::rereadLater(const QSet<QString> &months)
{
    if (months.isEmpty())
        return;
    if (m_rereading) {
        m_rereadNext.unite(months);
        return;
    }
    // One read for the span of the months: the months between are read again too, exact all the same.
    const QString first = *std::min_element(months.cbegin(), months.cend());
    const QString last = *std::max_element(months.cbegin(), months.cend());
    const QDate from = QDate::fromString(first + QStringLiteral("-01"), Qt::ISODate);
    const QDate to = monthLastDay(QDate::fromString(last + QStringLiteral("-01"), Qt::ISODate));
    if (!from.isValid() || !to.isValid())
        return;
    m_rereadRange = {first, last};
    m_rereading = true;
    m_reread.setFuture(m_server->start<Months>([from, to](LedgerStore &store) { return fromCells(store.monthCells(from, to)); }));
}

void MonthTotals::rereadFinished()
{
    if (m_cancel && *m_cancel)
        return;
    m_rereading = false;
    const QSet<QString> next = std::exchange(m_rereadNext, {});
    Months read;
    try {
        read = m_reread.result();
    } catch (...) {
        m_dataVersion = -1;   // the server is away: its return says "every day", and the next look builds anew
        return;
    }
    // A build asked after this read ends after it too, and holds everything.
    if (!building()) {
        auto it = m_months.lowerBound(m_rereadRange.first);
        while (it != m_months.end() && it.key() <= m_rereadRange.second)
            it = m_months.erase(it);
        for (auto month = read.cbegin(); month != read.cend(); ++month)
            m_months.insert(month.key(), month.value());
        m_categories.reset();
    }
    rereadLater(next);
    if (!m_rereading)
        emit ready();
}

MonthTotals::Cell MonthTotals::cell(const QString &month, const QVariant &category) const
{
    for (const Cell &cell : m_months.value(month)) {
        if (cell.category.isNull() == category.isNull() && cell.category.toString() == category.toString())
            return cell;
    }
    return {category, 0, 0};
}

std::pair<qint64, qint64> MonthTotals::total(const QDate &first, const QDate &last) const
{
    qint64 units = 0;
    qint64 count = 0;
    auto it = first.isValid() ? m_months.lowerBound(monthKey(first)) : m_months.cbegin();
    const QString end = last.isValid() ? monthKey(last) : QString();
    for (; it != m_months.cend() && (end.isEmpty() || it.key() <= end); ++it) {
        for (const Cell &cell : it.value()) {
            units += cell.units;
            count += cell.count;
        }
    }
    return {units, count};
}

QList<QVariant> MonthTotals::categories() const
{
    if (m_categories)
        return *m_categories;
    QList<QVariant> result;
    QSet<QString> seen;
    bool none = false;
    for (const QList<Cell> &cells : m_months) {
        for (const Cell &cell : cells) {
            if (cell.category.isNull()) {
                none = true;
            } else if (!seen.contains(cell.category.toString())) {
                seen.insert(cell.category.toString());
                result.append(cell.category);
            }
        }
    }
    std::sort(result.begin(), result.end(),
              [](const QVariant &a, const QVariant &b) { return a.toString() < b.toString(); });
    if (none)
        result.append(QVariant());
    m_categories = result;
    return result;
}
