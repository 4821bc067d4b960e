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
    "automatic INTEGER NOT NULL DEFAULT 0)";
// Each occurrence recorded or skipped, once: the key refuses a second one, in
// the same transaction as the record it adds.
inline const char *const CreateOccurrenceTable =
    "CREATE TABLE IF NOT EXISTS ledgerine_occurrence ("
    "template INTEGER NOT NULL, day TEXT NOT NULL, state TEXT NOT NULL CHECK (state IN ('recorded','skipped')), "
    "record INTEGER, UNIQUE (template, day))";
inline const QString TablesPresent = QStringLiteral(
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('ledgerine_recurring','ledgerine_occurrence')");

inline const QString AllTemplates = QStringLiteral(
    "SELECT id, item, quantity, units, category, note, kind, every, day, month, first, last, automatic "
    "FROM ledgerine_recurring ORDER BY id");
inline const QString InsertTemplate = QStringLiteral(
    "INSERT INTO ledgerine_recurring(item, quantity, units, category, note, kind, every, day, month, first, last, automatic) "
    "VALUES(:item, :quantity, :units, :category, :note, :kind, :every, :day, :month, :first, :last, :automatic)");
inline const QString UpdateTemplate = QStringLiteral(
    "UPDATE ledgerine_recurring SET item=:item, quantity=:quantity, units=:units, category=:category, note=:note, "
    "kind=:kind, every=:every, day=:day, month=:month, first=:first, last=:last, automatic=:automatic WHERE id=:id");
// The template goes; what it recorded stays in the ledger, and its occurrences are forgotten with it.
inline const QString DeleteTemplate = QStringLiteral("DELETE FROM ledgerine_recurring WHERE id=:id");
inline const QString DeleteOccurrencesOf = QStringLiteral("DELETE FROM ledgerine_occurrence WHERE template=:id");
inline const QString HandledDays =
    QStringLiteral("SELECT day FROM ledgerine_occurrence WHERE template=:id AND day BETWEEN :p1 AND :p2");
// Claims the occurrence; a second claim (another window, another program, a retry) changes nothing.
inline const QString ClaimOccurrence = QStringLiteral(
    "INSERT INTO ledgerine_occurrence(template, day, state) VALUES(:template, :day, :state) "
    "ON CONFLICT(template, day) DO NOTHING");
inline const QString NoteRecord =
    QStringLiteral("UPDATE ledgerine_occurrence SET record=:record WHERE template=:template AND day=:day");

} // namespace RecurringStatements
