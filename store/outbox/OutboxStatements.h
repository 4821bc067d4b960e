/*
 * Statements of the outbox file. seq AUTOINCREMENT gives the saving order that Pending reads back,
 * the UNIQUE save_id refuses a second copy of one save, and synchronous=FULL has SQLite sync the
 * file at each commit. The ?1 to ?7 of Add match the bindAt numbers in Outbox::add.
 */
#pragma once

// The outbox file's statements. Amounts are whole ten-thousandths, days ISO text.
namespace OutboxStatements {

inline constexpr const char *Create =
    "PRAGMA synchronous=FULL; "
    "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, save_id TEXT NOT NULL UNIQUE, "
    "item TEXT, quantity TEXT, amount INTEGER NOT NULL, day TEXT NOT NULL, category TEXT, note TEXT)";
inline constexpr const char *Add =
    "INSERT INTO outbox (save_id, item, quantity, amount, day, category, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
inline constexpr const char *Pending =
    "SELECT save_id, item, quantity, amount, day, category, note FROM outbox ORDER BY seq";
inline constexpr const char *Count = "SELECT count(*) FROM outbox";
inline constexpr const char *Begin = "BEGIN IMMEDIATE";
inline constexpr const char *Commit = "COMMIT";
inline constexpr const char *Sent = "DELETE FROM outbox WHERE save_id = ?1";

} // namespace OutboxStatements
