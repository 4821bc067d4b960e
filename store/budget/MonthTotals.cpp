#include "store/budget/MonthTotals.h"

#include "ledger/Budget.h"
#include "ledger/ExpenseRecord.h"
#include "store/budget/BudgetStatements.h"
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
    try {
        m_watcher.waitForFinished();
    } catch (...) {
    }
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
    if (m_watcher.isRunning()) {
        m_buildAgain = true;
        return;
    }
    m_ready = false;
    m_buildAgain = false;
    m_touchedWhileBuilding.clear();
    // Taken before the worker's read begins: a foreign commit after it is seen at the next look.
    m_dataVersion = dataVersion();
    m_builtGeneration = m_connection.generation();
    m_cancel = std::make_shared<std::atomic_bool>(false);
    const QString fileName = QFileInfo(m_connection.fileName()).absoluteFilePath();
    m_watcher.setFuture(QtConcurrent::run(ledgerWorkers(), [fileName, cancel = m_cancel] { return read(fileName, *cancel); }));
    // Its read lock would keep a save's commit waiting in the engine with the window frozen.
    m_connection.addOwnRead(QFuture<void>(m_watcher.future()));
}

bool MonthTotals::waitUntilReady(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    if (!m_ready && !m_watcher.isRunning())
        build();
    while (!m_ready && timer.elapsed() < milliseconds) {
        waitForWorker();
        QCoreApplication::processEvents();
        if (!m_ready && !m_watcher.isRunning() && m_dataVersion < 0)
            break;   // the build failed
    }
    return m_ready;
}

void MonthTotals::finished()
{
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
    if (m_watcher.isRunning())
        return;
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
    if (m_watcher.isRunning()) {
        m_touchedWhileBuilding.unite(months);
        return;
    }
    if (!m_ready)
        return;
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
