/*
 * Decides whether a ledger's side tables can be used by the program. First, each table in shapes()
 * must be absent, or else have the columns, the unique keys and the required-column coverage that
 * the program's inserts rely on. Next, the numbering of qian and of those tables must leave room
 * for new rows. Then budget, carry and recurring rows must hold values the program can handle.
 * problem returns the first difference as text, empty when there is none. checkFile runs it on a
 * read-only connection and throws the message from openingRefused.
 */
#include "store/backup/SideTables.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Schedule.h"
#include "store/backup/BackupStatements.h"
#include "store/bills/BillStatements.h"
#include "store/budget/BudgetStatements.h"
#include "store/sqlite/Sqlite.h"
#include "store/api/StoreError.h"
#include "store/recurring/RecurringStatements.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

namespace SideTables {

namespace {

using Sqlite::Statement;

// A side table as every release has made it: the columns the program reads
// and writes, the keys its "on conflict" writes rely on, and the statements
// that insert into it (a column they fill may be one a later release added).
struct Shape {
    QString name;
    QString what;   // how the message names it
    QStringList columns;
    // Each inner list is one set of columns that must be exactly the column set of some unique
    // index. An empty list asks for none.
    QList<QStringList> keys;
    // Only the parenthesized column lists of these statements matter, through filledBy.
    QStringList inserts;
};

const QList<Shape> &shapes()
{
    // Built once on first use. All table and column names here are lowercase, which the lowercased
    // comparisons below depend on.
    static const QList<Shape> all{
        {QStringLiteral("ledgerine_budget"), QStringLiteral("预算表"),
         {QStringLiteral("category"), QStringLiteral("month"), QStringLiteral("units")},
         {{QStringLiteral("category"), QStringLiteral("month")}},
         {BudgetStatements::SetBudget}},
        {QStringLiteral("ledgerine_budget_carry"), QStringLiteral("预算结转表"),
         {QStringLiteral("category"), QStringLiteral("since"), QStringLiteral("cap")},
         {{QStringLiteral("category")}},
         {BudgetStatements::SetCarry}},
        {QStringLiteral("ledgerine_recurring"), QStringLiteral("定期消费表"),
         {QStringLiteral("id"), QStringLiteral("item"), QStringLiteral("quantity"), QStringLiteral("units"),
          QStringLiteral("category"), QStringLiteral("note"), QStringLiteral("kind"), QStringLiteral("every"),
          QStringLiteral("day"), QStringLiteral("month"), QStringLiteral("first"), QStringLiteral("last"),
          QStringLiteral("automatic")},
         {},
         {RecurringStatements::InsertTemplate}},
        {QStringLiteral("ledgerine_occurrence"), QStringLiteral("定期消费的记入表"),
         {QStringLiteral("template"), QStringLiteral("day"), QStringLiteral("state"), QStringLiteral("record")},
         {{QStringLiteral("template"), QStringLiteral("day")}},
         {RecurringStatements::ClaimOccurrence}},
        {QStringLiteral("bill_payments"), QStringLiteral("账单导入表"),
         {QStringLiteral("source"), QStringLiteral("order_no"), QStringLiteral("day"), QStringLiteral("units"),
          QStringLiteral("wallet"), QStringLiteral("record_id"), QStringLiteral("batch")},
         {},
         {BillStatements::InsertImported}},
        {QStringLiteral("bill_rules"), QStringLiteral("分类规则表"),
         {QStringLiteral("id"), QStringLiteral("field"), QStringLiteral("pattern"), QStringLiteral("category")},
         {},
         {BillStatements::InsertRule}},
    };
    return all;
}

// The columns an insert statement names: "insert into t (a, b) ...".
QSet<QString> filledBy(const QStringList &inserts)
{
    // Captures the column list after the table name. "insert into t (a, b) values ..." yields
    // {"a", "b"}. An insert without a list adds nothing, which leaves every column counted as
    // unfilled.
    static const QRegularExpression columns(QStringLiteral("(?i)insert\\s+into\\s+\\w+\\s*\\(([^)]*)\\)"));
    QSet<QString> filled;
    for (const QString &insert : inserts) {
        const QRegularExpressionMatch match = columns.match(insert);
        for (const QString &column : match.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            filled.insert(column.trimmed().toLower());
    }
    return filled;
}

QString named(const Shape &shape)
{
    return QStringLiteral("%1 %2").arg(shape.what, shape.name);
}

// Empty when the table is absent or has a shape the program can use.
QString shapeProblem(Sqlite::Db *db, const QString &fileName, const Shape &shape)
{
    Statement kind(db, Statements::ObjectKind, fileName);
    kind.bind(":name", shape.name);
    // No row means the table is absent, which counts as usable.
    if (!kind.next())
        return QString();
    // Any kind other than a table is reported with the view wording.
    if (kind.text(0) != QLatin1String("table"))
        return QStringLiteral("%1不是一个表（是视图）").arg(named(shape));

    Statement columns(db, Statements::TableColumns, fileName);
    columns.bind(":table", shape.name);
    QSet<QString> present;
    const QSet<QString> filled = filledBy(shape.inserts);
    QString unfillable;
    while (columns.next()) {
        const QString column = columns.text(0).toLower();
        present.insert(column);
        // Only the first required column that no insert fills is kept, so the message names one
        // column.
        const bool required = columns.integer(1) != 0 && columns.integer(2) == 0 && columns.integer(3) == 0;
        if (required && !filled.contains(column) && unfillable.isEmpty())
            unfillable = column;
    }
    // Missing columns are checked before unfillable ones, so a table with both problems is
    // reported as missing a column.
    for (const QString &column : shape.columns) {
        if (!present.contains(column))
            return QStringLiteral("%1缺少字段 %2（是别的程序或更新的版本建立的样子）").arg(named(shape), column);
    }
    if (!unfillable.isEmpty())
        return QStringLiteral("%1有本程序不会填写的必填字段 %2（是别的程序或更新的版本建立的样子）")
            .arg(named(shape), unfillable);

    // Matching is by set equality and ignores column order. An index on (category, month, units)
    // does not satisfy the key (category, month).
    for (const QStringList &key : shape.keys) {
        const QSet<QString> wanted(key.cbegin(), key.cend());
        bool found = false;
        // The index query is rerun for each key because the loop below may stop early at the first
        // match.
        Statement indexes(db, Statements::UniqueIndexes, fileName);
        indexes.bind(":table", shape.name);
        while (!found && indexes.next()) {
            Statement indexed(db, Statements::IndexColumns, fileName);
            indexed.bind(":index", indexes.text(0));
            QSet<QString> covered;
            while (indexed.next())
                covered.insert(indexed.text(0).toLower());
            found = covered == wanted;
        }
        if (!found)
            return QStringLiteral("%1没有 %2 上的唯一键，同一项可能被记两次").arg(named(shape), key.join(QStringLiteral(", ")));
    }
    return QString();
}

bool present(Sqlite::Db *db, const QString &fileName, const QString &table)
{
    Statement kind(db, Statements::ObjectKind, fileName);
    kind.bind(":name", table);
    return kind.next();
}

// Exact, however large: a crafted value is shown as stored, in yuan.
QString amount(qint64 units)
{
    return plainAmountText(units) + QStringLiteral(" 元");
}

QDate monthOf(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}$"));
    // The pattern demands four digits, a dash and two digits. A thirteenth month passes the
    // pattern but gives an invalid date, while a one-digit month fails the pattern.
    return shape.match(text).hasMatch() ? QDate::fromString(text + QStringLiteral("-01"), Qt::ISODate) : QDate();
}

QString budgetProblem(Sqlite::Db *db, const QString &fileName)
{
    const QString table = QStringLiteral("预算表 ledgerine_budget");
    Statement budgets(db, Statements::BudgetValues, fileName);
    while (budgets.next()) {
        const QString category = budgets.text(0);
        const QString month = budgets.text(1);
        // An empty month is accepted without a check. Any other text must be a real month.
        if (!month.isEmpty() && !monthOf(month).isValid())
            return QStringLiteral("%1 中类别“%2”的月份“%3”不是一个月份").arg(table, category, month);
        // A zero in the fourth column of BudgetValues is reported as a budget that is not an
        // amount, before its value is range-checked.
        if (budgets.integer(3) == 0)
            return QStringLiteral("%1 中类别“%2”的预算不是一个金额").arg(table, category);
        const qint64 units = budgets.integer(2);
        // Accepted budgets run from 0 to MaxUnits - 1 inclusive.
        if (units < 0 || units >= MaxUnits)
            return QStringLiteral("%1 中类别“%2”的预算 %3超出了本程序能记的范围（0 到 %4）")
                .arg(table, category, amount(units), amount(MaxUnits - 1));
    }
    return QString();
}

// A carry-over starts no earlier than the ledger's records, nor than 1970 for
// a ledger whose records start later (the budget window may be turned back
// some years before the first record).
QString carryProblem(Sqlite::Db *db, const QString &fileName)
{
    const QString table = QStringLiteral("预算结转表 ledgerine_budget_carry");
    Statement first(db, Statements::FirstRecordDay, fileName);
    // Invalid when the ledger has no records or the earliest day does not parse, which leaves the
    // 1970 floor in force.
    const QDate firstDay = first.next() ? dateFromLedgerText(first.text(0)) : QDate();
    QDate earliest(1970, 1, 1);
    // Records before 1970 move the floor to the first of the month before the first record's
    // month. A record on the 15th of some month gives the first of the previous month.
    if (firstDay.isValid() && firstDay < earliest)
        earliest = QDate(firstDay.year(), firstDay.month(), 1).addMonths(-1);
    Statement carries(db, Statements::CarryValues, fileName);
    while (carries.next()) {
        const QString category = carries.text(0);
        const QDate since = monthOf(carries.text(1));
        if (!since.isValid())
            return QStringLiteral("%1 中类别“%2”的起始月份“%3”不是一个月份").arg(table, category, carries.text(1));
        if (since < earliest)
            return QStringLiteral("%1 中类别“%2”从 %3 起结转，早于账本的记录（%4）")
                .arg(table, category, carries.text(1), earliest.toString(QStringLiteral("yyyy-MM")));
        const qint64 cap = carries.integer(2);
        // The carry row is refused when its flag column is zero or its cap falls outside 0 to
        // MaxUnits - 1.
        if (carries.integer(3) == 0 || cap < 0 || cap >= MaxUnits)
            return QStringLiteral("%1 中类别“%2”的结转上限超出了本程序能记的范围（0 到 %3）")
                .arg(table, category, amount(MaxUnits - 1));
    }
    return QString();
}

QString templateProblem(Sqlite::Db *db, const QString &fileName)
{
    const QString table = QStringLiteral("定期消费表 ledgerine_recurring");
    Statement templates(db, Statements::TemplateValues, fileName);
    while (templates.next()) {
        const QString item = templates.text(0);
        // A zero in the ninth column is reported as an amount or period that is not a number,
        // before the schedule is built.
        if (templates.integer(8) == 0)
            return QStringLiteral("%1 中“%2”的金额或周期不是数字").arg(table, item);
        const QString kind = templates.text(1);
        Schedule schedule;
        schedule.kind = Schedule::kindFromName(kind);
        // Clamping keeps a huge stored integer from overflowing int. Values that are clamped still
        // reach Schedule::isValid, which rules on them.
        schedule.every = int(std::clamp<qint64>(templates.integer(2), -1, 10000));
        schedule.day = int(std::clamp<qint64>(templates.integer(3), -1, 10000));
        schedule.month = int(std::clamp<qint64>(templates.integer(4), -1, 10000));
        schedule.first = dateFromLedgerText(templates.text(5));
        // A null or empty last day means the schedule has no end. Only non-empty text is parsed.
        schedule.last = templates.isNull(6) || templates.text(6).isEmpty() ? QDate() : dateFromLedgerText(templates.text(6));
        // False only when a non-empty last day fails to parse. This keeps a bad date from passing
        // as an open end.
        const bool lastReadable = templates.isNull(6) || templates.text(6).isEmpty() || schedule.last.isValid();
        // The kind must round-trip: kindFromName followed by kindName has to reproduce the stored
        // text, so any name the program does not write is refused.
        if (Schedule::kindName(schedule.kind) != kind || !lastReadable || !schedule.isValid())
            return QStringLiteral("%1 中“%2”的日程不是本程序能排的（类型 %3，每 %4 个，第 %5 日，%6 月，%7 至 %8）")
                .arg(table, item, kind, templates.text(2), templates.text(3), templates.text(4), templates.text(5),
                     templates.text(6));
        const qint64 units = templates.integer(7);
        // Amounts must lie strictly between -MaxUnits and MaxUnits.
        if (units <= -MaxUnits || units >= MaxUnits)
            return QStringLiteral("%1 中“%2”的金额 %3 超出了本程序能记的范围").arg(table, item, amount(units));
    }
    return QString();
}

// A table whose numbering is at its end makes every insert fail, with the
// engine's words for a full disk.
QString numberingProblem(Sqlite::Db *db, const QString &fileName)
{
    // Ids at or above this limit leave fewer than NumbersLeft numbers before the qint64 maximum.
    const qint64 limit = std::numeric_limits<qint64>::max() - NumbersLeft;
    Statement highest(db, Statements::HighestRecordId, fileName);
    // An empty qian gives a null highest id and passes.
    if (highest.next() && !highest.isNull(0) && highest.integer(0) >= limit)
        return QStringLiteral("消费记录表 qian 的编号已经用到 %1，接近最大值，不能再添加记录").arg(highest.integer(0));
    // The engine creates sqlite_sequence only once an AUTOINCREMENT table exists. Without it there
    // is nothing more to check.
    if (!present(db, fileName, QStringLiteral("sqlite_sequence")))
        return QString();
    // Only sequences of qian and the shaped tables count. Names are compared lowercased, matching
    // the lowercase names in shapes().
    QSet<QString> inserted{QStringLiteral("qian")};
    for (const Shape &shape : shapes())
        inserted.insert(shape.name);
    Statement sequences(db, Statements::SequencesNearTheEnd, fileName);
    sequences.bind(":limit", limit);
    while (sequences.next()) {
        if (inserted.contains(sequences.text(0).toLower()))
            return QStringLiteral("编号表 sqlite_sequence 中表 %1 的编号已经接近最大值，不能再添加记录")
                .arg(sequences.text(0));
    }
    return QString();
}

} // namespace

QString problem(Sqlite::Db *db, const QString &fileName)
{
    // Shape checks come first because the value checks below read the columns they guarantee. The
    // first problem found ends the search.
    for (const Shape &shape : shapes()) {
        const QString wrong = shapeProblem(db, fileName, shape);
        if (!wrong.isEmpty())
            return wrong;
    }
    QString wrong = numberingProblem(db, fileName);
    // Each value check runs only when its table exists, since shapeProblem passes absent tables.
    if (wrong.isEmpty() && present(db, fileName, QStringLiteral("ledgerine_budget")))
        wrong = budgetProblem(db, fileName);
    if (wrong.isEmpty() && present(db, fileName, QStringLiteral("ledgerine_budget_carry")))
        wrong = carryProblem(db, fileName);
    if (wrong.isEmpty() && present(db, fileName, QStringLiteral("ledgerine_recurring")))
        wrong = templateProblem(db, fileName);
    return wrong;
}

QString openingRefused(const QString &fileName, const QString &problem)
{
    return QStringLiteral("账本文件 %1 的%2，没有打开它，以免显示荒谬的数字或之后的更改失败。"
                          "请用 数据 › 恢复备份… 换回之前的一个备份。")
        .arg(fileName, problem);
}

void checkFile(const QString &fileName)
{
    QString wrong;
    try {
        // Opened read-only, so checking the file does not change it.
        const Sqlite::File ledger(fileName, Sqlite::File::ReadOnly);
        wrong = problem(ledger.handle(), fileName);
    } catch (const StoreError &) {
        // A file this reader cannot read (a journal to roll back first, damage) is the opening's to report.
        return;
    }
    // An empty result lets the opening go ahead. Otherwise the problem text is embedded in the
    // refusal message.
    if (!wrong.isEmpty())
        throw StoreError(openingRefused(fileName, wrong));
}

} // namespace SideTables
