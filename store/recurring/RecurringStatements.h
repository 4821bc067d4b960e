#pragma once

#include <QString>

// The statements of recurring expenses. Amounts are whole ten-thousandths.
namespace RecurringStatements {

// Side tables beside qian, made by ledgerine-init and on first use.
inline const char *const CreateTemplateTable =
    "CREATE TABLE IF NOT EXISTS ledgerine_recurring ("
    "id INTEGER PRIMARY KEY, item TEXT NOT NULL, quantity TEXT NOT NULL DEFAULT '', "
    "units INTEGER NOT NULL CHECK (abs(units) < 1000000000000000), category TEXT NOT NULL DEFAULT '', "
    "note TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, every INTEGER NOT NULL DEFAULT 1, "
    "day INTEGER NOT NULL, month INTEGER NOT NULL DEFAULT 1, first TEXT NOT NULL, last TEXT, "
    "automatic INTEGER NOT NULL DEFAULT 0, since TEXT)";
// Each occurrence recorded or skipped, once: the key refuses a second one, in
// the same transaction as the record it adds.
inline const char *const CreateOccurrenceTable =
    "CREATE TABLE IF NOT EXISTS ledgerine_occurrence ("
    "template INTEGER NOT NULL, day TEXT NOT NULL, state TEXT NOT NULL CHECK (state IN ('recorded','skipped')), "
    "record INTEGER, UNIQUE (template, day))";
inline const QString TablesPresent = QStringLiteral(
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('ledgerine_recurring','ledgerine_occurrence')");

// since: the day an edited schedule applies from (null: from its first day).
// Added to the templates of earlier releases in place, in the transaction of
// the first write, where weekly ones get every=1: those releases ignored it.
inline const QString HasSince = QStringLiteral(
    "SELECT count(*) FROM pragma_table_info('ledgerine_recurring') WHERE name='since'");
inline const char *const AddSince =
    "ALTER TABLE ledgerine_recurring ADD COLUMN since TEXT; "
    "UPDATE ledgerine_recurring SET every=1 WHERE kind='weekly'";

inline const QString AllTemplates = QStringLiteral(
    "SELECT id, item, quantity, units, category, note, kind, every, day, month, first, last, automatic, since "
    "FROM ledgerine_recurring ORDER BY id");
// The same from a ledger whose templates have not been upgraded yet (nothing is written on a read).
inline const QString AllTemplatesBeforeSince = QStringLiteral(
    "SELECT id, item, quantity, units, category, note, kind, "
    "CASE kind WHEN 'weekly' THEN 1 ELSE every END, day, month, first, last, automatic, NULL "
    "FROM ledgerine_recurring ORDER BY id");
inline const QString TemplateById = QStringLiteral(
    "SELECT id, item, quantity, units, category, note, kind, every, day, month, first, last, automatic, since "
    "FROM ledgerine_recurring WHERE id=:id");
inline const QString InsertTemplate = QStringLiteral(
    "INSERT INTO ledgerine_recurring(item, quantity, units, category, note, kind, every, day, month, first, last, automatic) "
    "VALUES(:item, :quantity, :units, :category, :note, :kind, :every, :day, :month, :first, :last, :automatic)");
inline const QString UpdateTemplate = QStringLiteral(
    "UPDATE ledgerine_recurring SET item=:item, quantity=:quantity, units=:units, category=:category, note=:note, "
    "kind=:kind, every=:every, day=:day, month=:month, first=:first, last=:last, automatic=:automatic, since=:since "
    "WHERE id=:id");
// The template goes; what it recorded stays in the ledger, and its occurrences are forgotten with it.
inline const QString DeleteTemplate = QStringLiteral("DELETE FROM ledgerine_recurring WHERE id=:id");
inline const QString DeleteOccurrencesOf = QStringLiteral("DELETE FROM ledgerine_occurrence WHERE template=:id");
inline const QString HandledDays =
    QStringLiteral("SELECT day FROM ledgerine_occurrence WHERE template=:id AND day BETWEEN :p1 AND :p2");
// The latest occurrence recorded or skipped: an edited schedule applies from the period after it.
inline const QString LastHandledDay =
    QStringLiteral("SELECT max(day) FROM ledgerine_occurrence WHERE template=:id");
inline const QString SkippedOccurrences =
    QStringLiteral("SELECT template, day FROM ledgerine_occurrence WHERE state='skipped' ORDER BY day, template");
// Claims the occurrence; a second claim (another window, another program, a retry) changes nothing.
inline const QString ClaimOccurrence = QStringLiteral(
    "INSERT INTO ledgerine_occurrence(template, day, state) VALUES(:template, :day, :state) "
    "ON CONFLICT(template, day) DO NOTHING");
// A skipped occurrence recorded after all, or put back among those due; nothing when it is no longer skipped.
inline const QString RecordSkipped = QStringLiteral(
    "UPDATE ledgerine_occurrence SET state='recorded' WHERE template=:template AND day=:day AND state='skipped'");
inline const QString Unskip = QStringLiteral(
    "DELETE FROM ledgerine_occurrence WHERE template=:template AND day=:day AND state='skipped'");
// The ledger's newest record: a clock far past it is doubted before anything is recorded for it.
inline const QString NewestRecordDay = QStringLiteral("SELECT max(消费时间) FROM qian");
inline const QString NoteRecord =
    QStringLiteral("UPDATE ledgerine_occurrence SET record=:record WHERE template=:template AND day=:day");

} // namespace RecurringStatements
