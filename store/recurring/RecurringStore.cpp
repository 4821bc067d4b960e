/*
 * Keeps recurring-expense templates and the occurrences recorded or skipped for them. On a ledger
 * file they live in SQLite side tables; on a server ledger they live in the store's side rows.
 * Each public method branches on onServer(). The file path runs its statements inside
 * writeRecurring's one transaction. The server path reads both tables under writeTables' lock,
 * edits them as lists and writes back what changed. Due occurrences are a template's scheduled
 * days from its start, less the days already in the occurrence table. A record is added only after
 * its occurrence is claimed in the same write, and each write that completes emits the shared
 * notifier's changed signal.
 */
#include "store/recurring/RecurringStore.h"

#include "ledger/ExpenseRecord.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"
#include "store/sqlite/SideTransaction.h"
#include "store/sqlite/Sqlite.h"
#include "store/sqlite/Statements.h"
#include "store/api/StoreError.h"
#include "store/recurring/RecurringStatements.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// An invalid date gives a null value, so an unset last or since day is stored as NULL rather than
// as text.
QVariant dateValue(const QDate &day)
{
    return day.isValid() ? QVariant(ledgerDateText(day)) : QVariant();
}

// Named values for InsertTemplate and UpdateTemplate. id is left out; save adds it for the update.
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
            {QStringLiteral("last"), dateValue(schedule.last)},
            {QStringLiteral("automatic"), recurring.automatic ? 1 : 0},
            {QStringLiteral("since"), dateValue(recurring.since)}};
}

// One row of AllTemplates or TemplateById.
RecurringTemplate readTemplate(const Sqlite::Statement &query)
{
    // Columns are read by position, in the order AllTemplates and TemplateById select them. From
    // AllTemplatesBeforeSince column 13 is NULL, so since stays invalid.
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
    recurring.since = query.isNull(13) ? QDate() : dateFromLedgerText(query.text(13));
    return recurring;
}

// The first day the template's schedule counts from.
QDate startOf(const RecurringTemplate &recurring)
{
    // Example: first on the 1st and since on the 15th of that month give the 15th. A since before
    // first, or no since, gives first.
    const QDate first = recurring.schedule.first;
    return recurring.since.isValid() && recurring.since > first ? recurring.since : first;
}

bool onSchedule(const RecurringTemplate &recurring, const QDate &day)
{
    // Asks the schedule for its occurrences in the one-day span [day, day]. A day before the start
    // is refused, and so is a day the schedule no longer has.
    return day >= startOf(recurring) && recurring.schedule.occurrences(day, day).contains(day);
}

QSet<QDate> handledDays(Sqlite::Db *db, const QString &fileName, qint64 id, const QDate &from, const QDate &to)
{
    // Days already recorded or skipped for the template between from and to, both ends included,
    // as BETWEEN compares the date text.
    Sqlite::Statement handled(db, RecurringStatements::HandledDays, fileName);
    handled.bind({{QStringLiteral("id"), id},
                  {QStringLiteral("p1"), ledgerDateText(from)},
                  {QStringLiteral("p2"), ledgerDateText(to)}});
    QSet<QDate> done;
    while (handled.next())
        done.insert(dateFromLedgerText(handled.text(0)));
    return done;
}

std::optional<RecurringTemplate> storedTemplate(Sqlite::Db *db, const QString &fileName, qint64 id)
{
    // Reads the template as stored now, inside the caller's transaction. Returns nullopt when the
    // row is gone.
    Sqlite::Statement query(db, RecurringStatements::TemplateById, fileName);
    query.bind({{QStringLiteral("id"), id}});
    if (!query.next())
        return std::nullopt;
    return readTemplate(query);
}

QVariantMap occurrenceKey(qint64 id, const QDate &day, const QString &state = {})
{
    // The key binds template and day. state is added only when given, for ClaimOccurrence, because
    // RecordSkipped, Unskip and NoteRecord name no :state.
    QVariantMap key{{QStringLiteral("template"), id}, {QStringLiteral("day"), ledgerDateText(day)}};
    if (!state.isEmpty())
        key.insert(QStringLiteral("state"), state);
    return key;
}

// Adds the template's record for the day and notes it on the occurrence claimed for it.
void addRecord(Sqlite::Db *db, const QString &fileName, const RecurringTemplate &recurring, const QDate &day)
{
    // The amount is bound as units divided by AmountScale. The caller must already have claimed
    // the occurrence in this transaction: NoteRecord updates that row and changes nothing without
    // it.
    Sqlite::Statement(db, Statements::InsertExpense.join(QLatin1Char('\n')), fileName)
        .bind({{Param::Item, recurring.item},
               {Param::Quantity, recurring.quantity},
               {Param::Amount, double(recurring.units) / AmountScale},
               {Param::Day, ledgerDateText(day)},
               {Param::Category, recurring.category},
               {Param::Note, recurring.note}})
        .run();
    QVariantMap noted = occurrenceKey(recurring.id, day);
    // Read straight after the insert, so it is the new expense's row id.
    noted.insert(QStringLiteral("record"), Sqlite::lastInsertId(db));
    Sqlite::Statement(db, RecurringStatements::NoteRecord, fileName).bind(noted).run();
}

} // namespace

// A server ledger: the same side tables as rows through the store interface.
namespace {

// Put back, a day the schedule no longer has would vanish from every list.
StoreError unskipRefused(const Occurrence &occurrence, const RecurringTemplate &now)
{
    // The message names the day and the template's current item.
    return StoreError(QStringLiteral("%1 的“%2”在周期修改之前，不能放回到期列表；要记入它，请选中后按“记入”。")
                          .arg(ledgerDateText(occurrence.day), now.item));
}

const QString TemplateTable = QStringLiteral("ledgerine_recurring");
const QString OccurrenceTable = QStringLiteral("ledgerine_occurrence");
// Positions of an occurrence row's fields, in the file table's column order: template, day, state,
// record.
enum OccurrenceColumn { OfTemplate, OnDay, InState, ForRecord };

QVariant nullableDate(const QDate &day)
{
    return day.isValid() ? QVariant(ledgerDateText(day)) : QVariant();
}

RecurringTemplate templateOf(const SideRow &row)
{
    // Mirror of readTemplate for a side row, using the same column positions; rowOf writes them in
    // that order.
    RecurringTemplate recurring;
    recurring.id = row.at(0).toLongLong();
    recurring.item = row.at(1).toString();
    recurring.quantity = row.at(2).toString();
    recurring.units = row.at(3).toLongLong();
    recurring.category = row.at(4).toString();
    recurring.note = row.at(5).toString();
    recurring.schedule.kind = Schedule::kindFromName(row.at(6).toString());
    recurring.schedule.every = row.at(7).toInt();
    recurring.schedule.day = row.at(8).toInt();
    recurring.schedule.month = row.at(9).toInt();
    recurring.schedule.first = dateFromLedgerText(row.at(10).toString());
    recurring.schedule.last = row.at(11).isNull() ? QDate() : dateFromLedgerText(row.at(11).toString());
    recurring.automatic = row.at(12).toLongLong() != 0;
    recurring.since = row.at(13).isNull() ? QDate() : dateFromLedgerText(row.at(13).toString());
    return recurring;
}

// A text column that holds no null: an untyped field is the empty text, as on a file.
QString notNull(const QString &text)
{
    // A null QString becomes the empty text, because the matching file columns are NOT NULL with
    // '' as default.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

SideRow rowOf(const RecurringTemplate &recurring)
{
    const Schedule &schedule = recurring.schedule;
    // id comes first, at the position templateOf and templateById read it from.
    return {recurring.id, notNull(recurring.item), notNull(recurring.quantity), recurring.units,
            notNull(recurring.category), notNull(recurring.note),
            Schedule::kindName(schedule.kind), schedule.every, schedule.day, schedule.month,
            ledgerDateText(schedule.first), nullableDate(schedule.last), recurring.automatic ? 1 : 0,
            nullableDate(recurring.since)};
}

// The templates by id, as the file lists them.
QList<RecurringTemplate> templatesOf(const QList<SideRow> &rows)
{
    QList<RecurringTemplate> result;
    for (const SideRow &row : rows)
        result.append(templateOf(row));
    // Sorted by id to match AllTemplates' ORDER BY id, whatever order the rows arrive in.
    std::sort(result.begin(), result.end(),
              [](const RecurringTemplate &a, const RecurringTemplate &b) { return a.id < b.id; });
    return result;
}

std::optional<RecurringTemplate> templateById(const QList<SideRow> &rows, qint64 id)
{
    // Linear scan on column 0; the first row with the id wins.
    for (const SideRow &row : rows) {
        if (row.at(0).toLongLong() == id)
            return templateOf(row);
    }
    return std::nullopt;
}

qsizetype occurrenceAt(const QList<SideRow> &rows, qint64 id, const QDate &day)
{
    // Compared as date text, the form the rows hold. Returns -1 when the template has no
    // occurrence on that day.
    const QString text = ledgerDateText(day);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).at(OfTemplate).toLongLong() == id && rows.at(i).at(OnDay).toString() == text)
            return i;
    }
    return -1;
}

// Claims the occurrence as the file's unique key does: a second claim changes nothing.
bool claimRow(QList<SideRow> &rows, qint64 id, const QDate &day, const QString &state)
{
    // Returns false when the day already has a row in any state. So a skip never overrides a
    // record, and a record never overrides a skip. A new row's record field stays null until
    // recordOnServer notes it.
    if (occurrenceAt(rows, id, day) >= 0)
        return false;
    rows.append({id, ledgerDateText(day), state, QVariant()});
    return true;
}

struct ServerTables {
    QList<SideRow> templates;
    QList<SideRow> occurrences;
};

// Both tables as one moment of the ledger.
ServerTables readTables(LedgerStore &store)
{
    ServerTables tables;
    // One readSnapshot, so templates and occurrences come from the same moment rather than from
    // two reads with another member's write between them.
    store.readSnapshot([&](LedgerStore &moment) {
        tables.templates = moment.sideRows(TemplateTable);
        tables.occurrences = moment.sideRows(OccurrenceTable);
    });
    return tables;
}

ServerTables readTables(LedgerDocument &ledger)
{
    // Runs the snapshot read through the store's call and returns its tables.
    return ledger.store().call<ServerTables>([](LedgerStore &store) { return readTables(store); });
}

// One write: both tables read under the lock (templates first, everywhere), the work
// changes them, and what it changed is written back, with the records it adds.
void writeTables(LedgerDocument &ledger, const std::function<void(WriteTx &tx, ServerTables &tables)> &work)
{
    ledger.store().call<void>([&](LedgerStore &store) {
        store.write([&](WriteTx &tx) {
            ServerTables tables{tx.lockedSideRows(TemplateTable), tx.lockedSideRows(OccurrenceTable)};
            // A copy to compare against, so only a table the work changed is replaced.
            const ServerTables before = tables;
            work(tx, tables);
            if (tables.templates != before.templates)
                tx.replaceSideRows(TemplateTable, tables.templates);
            if (tables.occurrences != before.occurrences)
                tx.replaceSideRows(OccurrenceTable, tables.occurrences);
        });
    });
}

// The occurrences of the templates up to `ahead` days after today that `handled` (the days
// recorded or skipped of a template within [from, to]) does not hold, by day.
using HandledDays = std::function<QSet<QDate>(const RecurringTemplate &recurring, const QDate &from, const QDate &to)>;
QList<Occurrence> dueOf(const QList<RecurringTemplate> &templates, const QDate &today, int ahead,
                        const HandledDays &handled)
{
    QList<Occurrence> result;
    // Example: ahead 0 makes to equal today, so only occurrences on or before today come back, all
    // due. ahead 30 adds days up to thirty ahead, each with due false.
    const QDate to = today.addDays(ahead);
    for (const RecurringTemplate &recurring : templates) {
        const QDate from = startOf(recurring);
        // A template whose start is invalid, or lies after the window, adds nothing, and handled
        // is not asked about it.
        if (!from.isValid() || from > to)
            continue;
        const QSet<QDate> done = handled(recurring, from, to);
        for (const QDate &day : recurring.schedule.occurrences(from, to)) {
            if (!done.contains(day))
                result.append({recurring, day, day <= today, false});
        }
    }
    // Stable, so occurrences on the same day keep the template order given, which is by id.
    std::stable_sort(result.begin(), result.end(),
                     [](const Occurrence &a, const Occurrence &b) { return a.day < b.day; });
    return result;
}

// The occurrences neither recorded nor skipped, as RecurringStore::occurrences lists them.
QList<Occurrence> occurrencesOf(const ServerTables &tables, const QDate &today, int ahead)
{
    // Every handled day of each template, in any state. The lambda ignores from and to because
    // membership is the only test.
    QHash<qint64, QSet<QDate>> handled;
    for (const SideRow &row : tables.occurrences)
        handled[row.at(OfTemplate).toLongLong()].insert(dateFromLedgerText(row.at(OnDay).toString()));
    return dueOf(templatesOf(tables.templates), today, ahead,
                 [&handled](const RecurringTemplate &recurring, const QDate &, const QDate &) {
                     return handled.value(recurring.id);
                 });
}

// The skipped ones, as RecurringStore::skipped lists them.
QList<Occurrence> skippedOf(const ServerTables &tables, const QDate &today)
{
    QHash<qint64, RecurringTemplate> byId;
    // Looked up by id, so each skipped row finds its template as it stands now.
    for (const RecurringTemplate &recurring : templatesOf(tables.templates))
        byId.insert(recurring.id, recurring);
    QList<SideRow> skipped;
    for (const SideRow &row : tables.occurrences) {
        if (row.at(InState).toString() == QLatin1String("skipped"))
            skipped.append(row);
    }
    // Oldest first, as the file lists them.
    std::sort(skipped.begin(), skipped.end(), [](const SideRow &a, const SideRow &b) {
        // Ordered by day text, then template id, as SkippedOccurrences orders them.
        return std::pair(a.at(OnDay).toString(), a.at(OfTemplate).toLongLong())
            < std::pair(b.at(OnDay).toString(), b.at(OfTemplate).toLongLong());
    });
    QList<Occurrence> result;
    for (const SideRow &row : std::as_const(skipped)) {
        const auto found = byId.constFind(row.at(OfTemplate).toLongLong());
        const QDate day = dateFromLedgerText(row.at(OnDay).toString());
        // A skipped row whose template is gone, or whose day text is not a date, is left out.
        if (found != byId.cend() && day.isValid())
            result.append({found.value(), day, day <= today, true});
    }
    return result;
}

int dueIn(const QList<Occurrence> &occurrences)
{
    // Counts only the occurrences flagged due.
    return int(std::count_if(occurrences.cbegin(), occurrences.cend(), [](const Occurrence &each) { return each.due; }));
}

using RowClaim = std::function<bool(QList<SideRow> &occurrences, const RecurringTemplate &now, const QDate &day)>;

QList<Occurrence> recordOnServer(LedgerDocument &ledger, const QList<Occurrence> &occurrences, const RowClaim &claim)
{
    QList<Occurrence> recorded;
    writeTables(ledger, [&](WriteTx &tx, ServerTables &tables) {
        // Cleared inside the work, so the list only ever holds what this run of the work recorded.
        recorded.clear();
        for (const Occurrence &occurrence : occurrences) {
            // As stored now: another member may have edited or removed it.
            const std::optional<RecurringTemplate> now = templateById(tables.templates, occurrence.recurring.id);
            // The claim decides. A missing template or a refused claim passes over the occurrence,
            // and no record is added.
            if (!now || !claim(tables.occurrences, *now, occurrence.day))
                continue;
            // The record takes the stored template's values, not the ones the caller passed in.
            Record record;
            record.item = now->item;
            record.quantity = now->quantity;
            record.amount = Amount::fromUnits(now->units);
            record.day = occurrence.day;
            record.category = now->category;
            record.note = now->note;
            const qint64 id = tx.add(record);
            // The claim has just made or changed this row, so the index is found; the new record's
            // id is noted in it.
            tables.occurrences[occurrenceAt(tables.occurrences, now->id, occurrence.day)][ForRecord] = id;
            // Reported with the template as stored and the caller's due flag.
            recorded.append({*now, occurrence.day, occurrence.due, false});
        }
    });
    // Emitted whether or not anything was recorded.
    emit RecurringStore::notifier().changed();
    return recorded;
}

} // namespace

RecurringStore::RecurringStore(LedgerDocument &ledger) : m_ledger(ledger) {}

RecurringNotifier &RecurringStore::notifier()
{
    // A function-local static: one notifier for every RecurringStore, made on first use, so all
    // listeners hear the same changed signal.
    static RecurringNotifier one;
    return one;
}

bool RecurringStore::present()
{
    // True when both side tables exist on the file; TablesPresent's count must reach 2.
    return sideTablesPresent(m_ledger.connection(), RecurringStatements::TablesPresent, 2);
}

namespace {

// Every write: the tables made when missing, those of an earlier release upgraded, all in its one transaction.
void writeRecurring(StoreConnection &connection, const std::function<void(Sqlite::Db *db)> &work)
{
    // The two CREATE TABLE IF NOT EXISTS statements go in with the work, so a ledger without the
    // tables gets them in the same transaction as its first write.
    runSideTransaction(
        connection,
        [&](Sqlite::Db *db) {
            bool upgraded = true;
            {
                Sqlite::Statement has(db, RecurringStatements::HasSince, connection.fileName());
                upgraded = has.next() && has.integer(0) != 0;
            }   // finished before the table changes shape
            // A file from before since gets the column, and weekly templates get every=1, before
            // the work runs against the new shape.
            if (!upgraded)
                Sqlite::exec(db, RecurringStatements::AddSince, connection.fileName());
            work(db);
        },
        {RecurringStatements::CreateTemplateTable, RecurringStatements::CreateOccurrenceTable});
}

// Whether an occurrence may be recorded now, claimed in the write transaction itself.
using Claim = std::function<bool(Sqlite::Db *db, const QString &fileName, const RecurringTemplate &now, const QDate &day)>;

// Records each occurrence its claim takes, on its template as stored now, in one transaction.
QList<Occurrence> recordClaimed(StoreConnection &connection, const QList<Occurrence> &occurrences, const Claim &claim)
{
    QList<Occurrence> recorded;
    // change collects the days that got records. It is passed to noteChange only when something
    // was recorded.
    LedgerChange change;
    change.kinds = LedgerChange::Added;
    const QString &fileName = connection.fileName();
    writeRecurring(connection, [&](Sqlite::Db *db) {
        // Each template as stored now: another window or program may have edited or removed it.
        QHash<qint64, std::optional<RecurringTemplate>> stored;
        for (const Occurrence &occurrence : occurrences) {
            const qint64 id = occurrence.recurring.id;
            // Each template is read once per call, however many of its occurrences are listed; a
            // missing one is cached as nullopt.
            if (!stored.contains(id))
                stored.insert(id, storedTemplate(db, fileName, id));
            const std::optional<RecurringTemplate> &now = stored.value(id);
            // The claim comes first and addRecord second, so a taken key leaves no record, and
            // NoteRecord finds the row just claimed.
            if (!now || !claim(db, fileName, *now, occurrence.day))
                continue;
            addRecord(db, fileName, *now, occurrence.day);
            change.days.insert(occurrence.day);
            recorded.append({*now, occurrence.day, occurrence.due, false});
        }
    });
    if (!recorded.isEmpty())
        connection.noteChange(change);
    // Emitted even when nothing was recorded.
    emit RecurringStore::notifier().changed();
    return recorded;
}

} // namespace

QList<RecurringTemplate> RecurringStore::templates()
{
    // On a server, the template rows come from one snapshot, sorted by id.
    if (m_ledger.onServer())
        return templatesOf(readTables(m_ledger).templates);
    QList<RecurringTemplate> result;
    if (!present())
        return result;   // a ledger made before recurring expenses: none
    StoreConnection &connection = m_ledger.connection();
    // The query is chosen by whether since exists; only writes upgrade the table.
    const bool upgraded = connection.firstValue(RecurringStatements::HasSince).toInt() != 0;
    Sqlite::Statement query(connection.nativeHandle(),
                            upgraded ? RecurringStatements::AllTemplates : RecurringStatements::AllTemplatesBeforeSince,
                            connection.fileName());
    while (query.next())
        result.append(readTemplate(query));
    return result;
}

qint64 RecurringStore::save(const RecurringTemplate &recurring, int *setAside)
{
    if (m_ledger.onServer())
        return saveOnServer(recurring, setAside);
    StoreConnection &connection = m_ledger.connection();
    const QString &fileName = connection.fileName();
    qint64 id = recurring.id;
    int aside = 0;
    writeRecurring(connection, [&](Sqlite::Db *db) {
        RecurringTemplate saved = recurring;
        // A new template: since is cleared, the row is inserted and its id taken. Returning here
        // skips the update below.
        if (id == 0) {
            saved.since = QDate();
            Sqlite::Statement(db, RecurringStatements::InsertTemplate, fileName).bind(templateValues(saved)).run();
            id = Sqlite::lastInsertId(db);
            return;
        }
        // Edits start from the row as stored. A row deleted meanwhile raises StoreError.
        const std::optional<RecurringTemplate> before = storedTemplate(db, fileName, id);
        if (!before)
            throw StoreError(QStringLiteral("这项定期消费已经删除了（也许在另一个窗口）。请按“新建”重新填写。"));
        // The stored since is kept unless the days change below; since is never taken from the
        // caller.
        saved.since = before->since;
        Sqlite::Statement last(db, RecurringStatements::LastHandledDay, fileName);
        last.bind({{QStringLiteral("id"), id}});
        // Invalid when the template has never been recorded or skipped; then an edit of its days
        // leaves since as it was.
        const QDate lastHandled = last.next() && !last.isNull(0) ? dateFromLedgerText(last.text(0)) : QDate();
        // Example: with old start S, last handled day L and nextPeriod(L) = P after S, since
        // becomes P. Old days in [S, P−1] without a row become skipped and are counted in aside. A
        // P before S is raised to S.
        if (!before->schedule.sameDays(recurring.schedule) && lastHandled.isValid()) {
            // New days apply from the period after the last one dealt with, so no
            // period recorded or skipped falls due again on its new day.
            const QDate since = std::max(recurring.schedule.nextPeriod(lastHandled), startOf(*before));
            // What the old days left undone before then stays in sight, as skipped.
            const QDate from = startOf(*before);
            // to is the day before since, so the new schedule's first day is never set aside.
            const QDate to = since.addDays(-1);
            const QSet<QDate> done = handledDays(db, fileName, id, from, to);
            // One prepared claim is reused: reset after each run lets it be bound again. Each
            // run's result is added to aside, and days already claimed are skipped before it.
            Sqlite::Statement claim(db, RecurringStatements::ClaimOccurrence, fileName);
            for (const QDate &day : before->schedule.occurrences(from, to)) {
                if (done.contains(day))
                    continue;
                claim.bind(occurrenceKey(id, day, QStringLiteral("skipped")));
                aside += claim.run();
                claim.reset();
            }
            saved.since = since;
        }
        QVariantMap values = templateValues(saved);
        // The update is by id, with since as decided above.
        values.insert(QStringLiteral("id"), id);
        Sqlite::Statement(db, RecurringStatements::UpdateTemplate, fileName).bind(values).run();
    });
    // setAside may be null; otherwise it gets the count of old days set aside as skipped.
    if (setAside)
        *setAside = aside;
    emit notifier().changed();
    return id;
}

qint64 RecurringStore::saveOnServer(const RecurringTemplate &recurring, int *setAside)
{
    qint64 id = recurring.id;
    int aside = 0;
    writeTables(m_ledger, [&](WriteTx &, ServerTables &tables) {
        aside = 0;
        RecurringTemplate saved = recurring;
        if (id == 0) {
            // Numbered after the highest, as the file's key numbers a new row.
            qint64 highest = 0;
            for (const SideRow &row : std::as_const(tables.templates))
                highest = std::max(highest, row.at(0).toLongLong());
            saved.id = id = highest + 1;
            saved.since = QDate();
            tables.templates.append(rowOf(saved));
            return;
        }
        const std::optional<RecurringTemplate> before = templateById(tables.templates, id);
        if (!before)
            throw StoreError(QStringLiteral("这项定期消费已经删除了（也许在另一个窗口）。请按“新建”重新填写。"));
        saved.since = before->since;
        // Latest day among this template's occurrence rows, in any state. An invalid QDate
        // compares below every valid one, so max starts from it.
        QDate lastHandled;
        for (const SideRow &row : std::as_const(tables.occurrences)) {
            if (row.at(OfTemplate).toLongLong() == id)
                lastHandled = std::max(lastHandled, dateFromLedgerText(row.at(OnDay).toString()));
        }
        if (!before->schedule.sameDays(recurring.schedule) && lastHandled.isValid()) {
            // As on a file: the new days apply after the last period dealt with, the old days left undone stay as skipped.
            const QDate since = std::max(recurring.schedule.nextPeriod(lastHandled), startOf(*before));
            // No handled set is read first here: claimRow itself refuses days that already have a
            // row, and only new rows add to aside.
            for (const QDate &day : before->schedule.occurrences(startOf(*before), since.addDays(-1)))
                aside += claimRow(tables.occurrences, id, day, QStringLiteral("skipped")) ? 1 : 0;
            saved.since = since;
        }
        saved.id = id;
        // Replaces the template's row in place, keeping its position in the list.
        for (SideRow &row : tables.templates) {
            if (row.at(0).toLongLong() == id)
                row = rowOf(saved);
        }
    });
    if (setAside)
        *setAside = aside;
    emit notifier().changed();
    return id;
}

void RecurringStore::remove(qint64 id)
{
    if (m_ledger.onServer()) {
        writeTables(m_ledger, [&](WriteTx &, ServerTables &tables) {
            // What it recorded stays in the ledger; its occurrences are forgotten with it.
            tables.templates.removeIf([&](const SideRow &row) { return row.at(0).toLongLong() == id; });
            tables.occurrences.removeIf([&](const SideRow &row) { return row.at(OfTemplate).toLongLong() == id; });
        });
        emit notifier().changed();
        return;
    }
    StoreConnection &connection = m_ledger.connection();
    writeRecurring(connection, [&](Sqlite::Db *db) {
        const QVariantMap values{{QStringLiteral("id"), id}};
        // Occurrences are deleted before the template, both in one transaction.
        Sqlite::Statement(db, RecurringStatements::DeleteOccurrencesOf, connection.fileName()).bind(values).run();
        Sqlite::Statement(db, RecurringStatements::DeleteTemplate, connection.fileName()).bind(values).run();
    });
    emit notifier().changed();
}

QList<Occurrence> RecurringStore::occurrences(const QDate &today, int ahead)
{
    if (m_ledger.onServer())
        return occurrencesOf(readTables(m_ledger), today, ahead);
    StoreConnection &connection = m_ledger.connection();
    // On a file, templates() is read, then one HandledDays query per template, limited to that
    // template's window.
    return dueOf(templates(), today, ahead,
                 [&connection](const RecurringTemplate &recurring, const QDate &from, const QDate &to) {
                     return handledDays(connection.nativeHandle(), connection.fileName(), recurring.id, from, to);
                 });
}

QList<Occurrence> RecurringStore::skipped(const QDate &today)
{
    QList<Occurrence> result;
    QHash<qint64, RecurringTemplate> byId;
    if (m_ledger.onServer())
        return skippedOf(readTables(m_ledger), today);
    for (const RecurringTemplate &recurring : templates())
        byId.insert(recurring.id, recurring);
    // No templates, or no tables, means nothing to show, so the skipped query is not run.
    if (byId.isEmpty())
        return result;
    StoreConnection &connection = m_ledger.connection();
    // Rows come oldest first, by day and then template. Rows of removed templates and rows with
    // bad day text are dropped.
    Sqlite::Statement query(openHandle(connection), RecurringStatements::SkippedOccurrences, connection.fileName());
    while (query.next()) {
        const auto found = byId.constFind(query.integer(0));
        const QDate day = dateFromLedgerText(query.text(1));
        if (found != byId.cend() && day.isValid())
            result.append({found.value(), day, day <= today, true});
    }
    return result;
}

RecurringStore::View RecurringStore::view(const QDate &today, bool withSkipped)
{
    if (!m_ledger.onServer())
        return {templates(), occurrences(today), withSkipped ? skipped(today) : QList<Occurrence>()};
    const ServerTables tables = readTables(m_ledger);
    // On a server, one snapshot feeds all three lists, with occurrences up to 30 days ahead.
    return {templatesOf(tables.templates), occurrencesOf(tables, today, 30),
            withSkipped ? skippedOf(tables, today) : QList<Occurrence>()};
}

int RecurringStore::dueCount(const QDate &today)
{
    // With ahead 0 only occurrences on or before today are listed, and each of them is due.
    return dueIn(occurrences(today, 0));
}

QFuture<int> RecurringStore::dueCountLater(const QDate &today)
{
    // A file is counted at once on this thread and handed back as a ready future. A server ledger
    // is counted on the store's thread.
    if (!m_ledger.onServer())
        return QtFuture::makeReadyFuture(dueCount(today));
    return m_ledger.store().start<int>([today](LedgerStore &store) { return dueIn(occurrencesOf(readTables(store), today, 0)); });
}

QList<Occurrence> RecurringStore::record(const QList<Occurrence> &occurrences)
{
    if (m_ledger.onServer()) {
        // onSchedule comes first, so an occurrence the edited schedule dropped is not claimed.
        // claimRow refuses a day that already has any row.
        return recordOnServer(m_ledger, occurrences, [](QList<SideRow> &rows, const RecurringTemplate &now, const QDate &day) {
            return onSchedule(now, day) && claimRow(rows, now.id, day, QStringLiteral("recorded"));
        });
    }
    // ClaimOccurrence adds no row when the key is taken, so run returns 0 and no record follows.
    return recordClaimed(m_ledger.connection(), occurrences, [](Sqlite::Db *db, const QString &fileName, const RecurringTemplate &now, const QDate &day) {
        // Claimed already (recorded, skipped, or by another window): nothing more.
        return onSchedule(now, day)
            && Sqlite::Statement(db, RecurringStatements::ClaimOccurrence, fileName)
                       .bind(occurrenceKey(now.id, day, QStringLiteral("recorded")))
                       .run()
            > 0;
    });
}

QList<Occurrence> RecurringStore::recordSkipped(const QList<Occurrence> &occurrences)
{
    if (m_ledger.onServer()) {
        // No onSchedule check here: any occurrence still marked skipped may be recorded, and only
        // that state turns into recorded.
        return recordOnServer(m_ledger, occurrences, [](QList<SideRow> &rows, const RecurringTemplate &now, const QDate &day) {
            // Still skipped here, whatever another member did meanwhile: recorded once.
            const qsizetype at = occurrenceAt(rows, now.id, day);
            if (at < 0 || rows.at(at).at(InState).toString() != QLatin1String("skipped"))
                return false;
            rows[at][InState] = QStringLiteral("recorded");
            return true;
        });
    }
    return recordClaimed(m_ledger.connection(), occurrences, [](Sqlite::Db *db, const QString &fileName, const RecurringTemplate &now, const QDate &day) {
        // Still skipped here, whatever another window did meanwhile: recorded once.
        return Sqlite::Statement(db, RecurringStatements::RecordSkipped, fileName).bind(occurrenceKey(now.id, day)).run() > 0;
    });
}

void RecurringStore::skip(const Occurrence &occurrence)
{
    if (m_ledger.onServer()) {
        writeTables(m_ledger, [&](WriteTx &, ServerTables &tables) {
            // A day already recorded or skipped keeps its row; no error is raised.
            claimRow(tables.occurrences, occurrence.recurring.id, occurrence.day, QStringLiteral("skipped"));
        });
        emit notifier().changed();
        return;
    }
    StoreConnection &connection = m_ledger.connection();
    writeRecurring(connection, [&](Sqlite::Db *db) {
        Sqlite::Statement(db, RecurringStatements::ClaimOccurrence, connection.fileName())
            .bind(occurrenceKey(occurrence.recurring.id, occurrence.day, QStringLiteral("skipped")))
            .run();
    });
    emit notifier().changed();
}

void RecurringStore::unskip(const Occurrence &occurrence)
{
    if (m_ledger.onServer()) {
        writeTables(m_ledger, [&](WriteTx &, ServerTables &tables) {
            const std::optional<RecurringTemplate> now = templateById(tables.templates, occurrence.recurring.id);
            // A removed template is not refused; the row is still removed if it is skipped.
            if (now && !onSchedule(*now, occurrence.day))
                throw unskipRefused(occurrence, *now);
            const qsizetype at = occurrenceAt(tables.occurrences, occurrence.recurring.id, occurrence.day);
            // Only a skipped row is removed, so a recorded one is never taken back.
            if (at >= 0 && tables.occurrences.at(at).at(InState).toString() == QLatin1String("skipped"))
                tables.occurrences.removeAt(at);
        });
        emit notifier().changed();
        return;
    }
    StoreConnection &connection = m_ledger.connection();
    const QString &fileName = connection.fileName();
    writeRecurring(connection, [&](Sqlite::Db *db) {
        const std::optional<RecurringTemplate> now = storedTemplate(db, fileName, occurrence.recurring.id);
        // Put back, a day the schedule no longer has would vanish from every list.
        if (now && !onSchedule(*now, occurrence.day))
            throw unskipRefused(occurrence, *now);
        Sqlite::Statement(db, RecurringStatements::Unskip, fileName)
            .bind(occurrenceKey(occurrence.recurring.id, occurrence.day))
            .run();
    });
    emit notifier().changed();
}

AutomaticPlan RecurringStore::planAutomatic(const QDate &today)
{
    AutomaticPlan plan;
    if (m_ledger.onServer()) {
        // On a server, the newest day comes from a one-record scan, newest day first. The callback
        // returns false to stop after the first page.
        plan.newestRecord = m_ledger.store().call<QDate>([](LedgerStore &store) {
            QDate newest;
            store.scan({}, Order::ByDayDescending, 1, [&](const QList<Record> &page) {
                newest = page.constFirst().day;
                return false;
            });
            return newest;
        });
    } else {
        StoreConnection &connection = m_ledger.connection();
        Sqlite::Statement newest(openHandle(connection), RecurringStatements::NewestRecordDay, connection.fileName());
        // Left invalid on a ledger with no records, which makes clockAhead false.
        if (newest.next() && !newest.isNull(0))
            plan.newestRecord = dateFromLedgerText(newest.text(0));
    }
    // Example: with AutomaticReach R, a newest record R+1 days before today sets clockAhead, and
    // one R days before does not.
    plan.clockAhead = plan.newestRecord.isValid() && plan.newestRecord.daysTo(today) > AutomaticReach;
    // Due automatic occurrences on or after today minus the reach go to recent, and earlier ones
    // go to older.
    const QDate reach = today.addDays(-AutomaticReach);
    for (const Occurrence &occurrence : occurrences(today, 0)) {
        if (occurrence.due && occurrence.recurring.automatic)
            (occurrence.day >= reach ? plan.recent : plan.older).append(occurrence);
    }
    return plan;
}

QList<Occurrence> RecurringStore::recordAutomatic(const QDate &today)
{
    const AutomaticPlan plan = planAutomatic(today);
    // Nothing is recorded while the clock is doubted. The older due ones are never recorded here;
    // only recent ones are.
    if (plan.clockAhead || plan.recent.isEmpty())
        return {};
    return record(plan.recent);
}
