#include "store/recurring/RecurringStore.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/engine/SideTransaction.h"
#include "store/engine/Sqlite.h"
#include "store/engine/Statements.h"
#include "store/recurring/RecurringStatements.h"

#include <QSet>
#include <sqlite3.h>

#include <algorithm>

namespace {

QVariantMap templateValues(const RecurringTemplate &recurring)
{
    const Schedule &schedule = recurring.schedule;
    return {{QStringLiteral("item"), recurring.item},
            {QStringLiteral("quantity"), recurring.quantity},
            {QStringLiteral("units"), recurring.units},
            {QStringLiteral("category"), recurring.category},
            {QStringLiteral("note"), recurring.note},
            {QStringLiteral("kind"), Schedule::kindName(schedule.kind)},
            {QStringLiteral("every"), schedule.every},
            {QStringLiteral("day"), schedule.day},
            {QStringLiteral("month"), schedule.month},
            {QStringLiteral("first"), ledgerDateText(schedule.first)},
            {QStringLiteral("last"), schedule.last.isValid() ? QVariant(ledgerDateText(schedule.last)) : QVariant()},
            {QStringLiteral("automatic"), recurring.automatic ? 1 : 0}};
}

const std::initializer_list<const char *> Tables{RecurringStatements::CreateTemplateTable,
                                                 RecurringStatements::CreateOccurrenceTable};

} // namespace

RecurringStore::RecurringStore(LedgerDocument &ledger) : m_ledger(ledger) {}

RecurringNotifier &RecurringStore::notifier()
{
    static RecurringNotifier one;
    return one;
}

bool RecurringStore::present()
{
    return sideTablesPresent(m_ledger.connection(), RecurringStatements::TablesPresent, 2);
}

QList<RecurringTemplate> RecurringStore::templates()
{
    QList<RecurringTemplate> result;
    if (!present())
        return result;   // a ledger made before recurring expenses: none
    StoreConnection &connection = m_ledger.connection();
    Sqlite::Statement query(connection.nativeHandle(), RecurringStatements::AllTemplates, connection.fileName());
    while (query.next()) {
        RecurringTemplate recurring;
        recurring.id = query.integer(0);
        recurring.item = query.text(1);
        recurring.quantity = query.text(2);
        recurring.units = query.integer(3);
        recurring.category = query.text(4);
        recurring.note = query.text(5);
        recurring.schedule.kind = Schedule::kindFromName(query.text(6));
        recurring.schedule.every = int(query.integer(7));
        recurring.schedule.day = int(query.integer(8));
        recurring.schedule.month = int(query.integer(9));
        recurring.schedule.first = dateFromLedgerText(query.text(10));
        recurring.schedule.last = query.isNull(11) ? QDate() : dateFromLedgerText(query.text(11));
        recurring.automatic = query.integer(12) != 0;
        result.append(recurring);
    }
    return result;
}

qint64 RecurringStore::save(const RecurringTemplate &recurring)
{
    StoreConnection &connection = m_ledger.connection();
    qint64 id = recurring.id;
    runSideTransaction(
        connection,
        [&](sqlite3 *db) {
            QVariantMap values = templateValues(recurring);
            if (id == 0) {
                Sqlite::Statement(db, RecurringStatements::InsertTemplate, connection.fileName()).bind(values).run();
                id = sqlite3_last_insert_rowid(db);
            } else {
                values.insert(QStringLiteral("id"), id);
                Sqlite::Statement(db, RecurringStatements::UpdateTemplate, connection.fileName()).bind(values).run();
            }
        },
        Tables);
    emit notifier().changed();
    return id;
}

void RecurringStore::remove(qint64 id)
{
    StoreConnection &connection = m_ledger.connection();
    runSideTransaction(
        connection,
        [&](sqlite3 *db) {
            const QVariantMap values{{QStringLiteral("id"), id}};
            Sqlite::Statement(db, RecurringStatements::DeleteOccurrencesOf, connection.fileName()).bind(values).run();
            Sqlite::Statement(db, RecurringStatements::DeleteTemplate, connection.fileName()).bind(values).run();
        },
        Tables);
    emit notifier().changed();
}

QList<Occurrence> RecurringStore::occurrences(const QDate &today, int ahead)
{
    QList<Occurrence> result;
    StoreConnection &connection = m_ledger.connection();
    for (const RecurringTemplate &recurring : templates()) {
        const QDate from = recurring.schedule.first;
        const QDate to = today.addDays(ahead);
        if (!from.isValid() || from > to)
            continue;
        Sqlite::Statement handled(connection.nativeHandle(), RecurringStatements::HandledDays, connection.fileName());
        handled.bind({{QStringLiteral("id"), recurring.id},
                      {QStringLiteral("p1"), ledgerDateText(from)},
                      {QStringLiteral("p2"), ledgerDateText(to)}});
        QSet<QDate> done;
        while (handled.next())
            done.insert(dateFromLedgerText(handled.text(0)));
        for (const QDate &day : recurring.schedule.occurrences(from, to)) {
            if (!done.contains(day))
                result.append({recurring, day, day <= today});
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Occurrence &a, const Occurrence &b) { return a.day < b.day; });
    return result;
}

int RecurringStore::dueCount(const QDate &today)
{
    const QList<Occurrence> all = occurrences(today, 0);
    return int(std::count_if(all.cbegin(), all.cend(), [](const Occurrence &each) { return each.due; }));
}

QList<Occurrence> RecurringStore::record(const QList<Occurrence> &occurrences)
{
    QList<Occurrence> recorded;
    LedgerChange change;
    change.kinds = LedgerChange::Added;
    StoreConnection &connection = m_ledger.connection();
    runSideTransaction(
        connection,
        [&](sqlite3 *db) {
            for (const Occurrence &occurrence : occurrences) {
                const QVariantMap key{{QStringLiteral("template"), occurrence.recurring.id},
                                      {QStringLiteral("day"), ledgerDateText(occurrence.day)},
                                      {QStringLiteral("state"), QStringLiteral("recorded")}};
                // Claimed already (recorded, skipped, or by another window): nothing more.
                if (Sqlite::Statement(db, RecurringStatements::ClaimOccurrence, connection.fileName()).bind(key).run() == 0)
                    continue;
                const RecurringTemplate &recurring = occurrence.recurring;
                Sqlite::Statement(db, Statements::InsertExpense.join(QLatin1Char('\n')), connection.fileName())
                    .bind({{Param::Item, recurring.item},
                           {Param::Quantity, recurring.quantity},
                           {Param::Amount, double(recurring.units) / AmountScale},
                           {Param::Day, ledgerDateText(occurrence.day)},
                           {Param::Category, recurring.category},
                           {Param::Note, recurring.note}})
                    .run();
                QVariantMap noted = key;
                noted.insert(QStringLiteral("record"), sqlite3_last_insert_rowid(db));
                Sqlite::Statement(db, RecurringStatements::NoteRecord, connection.fileName()).bind(noted).run();
                change.days.insert(occurrence.day);
                recorded.append(occurrence);
            }
        },
        Tables);
    if (!recorded.isEmpty())
        connection.noteChange(change);
    emit notifier().changed();
    return recorded;
}

void RecurringStore::skip(const Occurrence &occurrence)
{
    StoreConnection &connection = m_ledger.connection();
    runSideTransaction(
        connection,
        [&](sqlite3 *db) {
            Sqlite::Statement(db, RecurringStatements::ClaimOccurrence, connection.fileName())
                .bind({{QStringLiteral("template"), occurrence.recurring.id},
                       {QStringLiteral("day"), ledgerDateText(occurrence.day)},
                       {QStringLiteral("state"), QStringLiteral("skipped")}})
                .run();
        },
        Tables);
    emit notifier().changed();
}

QList<Occurrence> RecurringStore::recordAutomatic(const QDate &today)
{
    QList<Occurrence> due;
    for (const Occurrence &occurrence : occurrences(today, 0)) {
        if (occurrence.due && occurrence.recurring.automatic)
            due.append(occurrence);
    }
    return due.isEmpty() ? due : record(due);
}
