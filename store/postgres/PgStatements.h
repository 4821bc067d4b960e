#pragma once

// The server engine's statements. Values are always parameters; "$?" stands
// for the next one, numbered when a statement is put together from fragments
// (PgLedgerStore::numbered). Amounts travel as decimal text, days as ISO text.
namespace PgStatements {

#define LEDGERINE_PG_RECORD "编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注"

// Sessions speak UTF-8, ISO days and standard strings whatever the server's defaults;
// a writer waits at most a few seconds for another's lock and then hears "busy".
inline constexpr const char *SessionOptions =
    "-c DateStyle=ISO,YMD -c search_path=public -c standard_conforming_strings=on -c lock_timeout=5s";

inline constexpr const char *PublicRelations =
    "select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace "
    "where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'f')";
// Whether the database holds a ledger, and whether it holds anything at all.
inline constexpr const char *SchemaPresent =
    "select to_regclass('ledgerine_schema') is not null, exists (select from pg_class c join pg_namespace n "
    "on n.oid = c.relnamespace where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'f'))";
inline constexpr const char *SchemaVersion = "select max(version) from ledgerine_schema";
inline constexpr const char *SetSchemaVersion = "update ledgerine_schema set version = $1::int";
// Two programs upgrading at once: the second waits, then sees the version the first left.
inline constexpr const char *LockSchemaVersion = "lock table ledgerine_schema in exclusive mode";
// create(): two at once on one empty database make it once.
inline constexpr const char *LockCreate = "select pg_advisory_xact_lock(7460119021)";
inline constexpr const char *Listen = "listen ledgerine";

inline constexpr const char *Begin = "begin";
inline constexpr const char *BeginSnapshot = "begin isolation level repeatable read read only";
inline constexpr const char *Commit = "commit";
inline constexpr const char *Rollback = "rollback";
// Emptying the ledger for a restore (WriteTx::removeEverything).
inline constexpr const char *LockRecords = "lock table qian in exclusive mode";
inline constexpr const char *DeleteEverything = "delete from qian";
inline constexpr const char *NoticeEveryDay = "select pg_notify('ledgerine', pg_backend_pid() || ' r *')";

// Totals and scans: a head, the filter's fragments joined by "and", then the order.
inline constexpr const char *TotalsHead = "select count(*), coalesce(sum(消费价格), 0) from qian";
inline constexpr const char *ScanHead = "select " LEDGERINE_PG_RECORD " from qian";
inline constexpr const char *FromDay = "消费时间 >= $?::date";
inline constexpr const char *ToDay = "消费时间 <= $?::date";
inline constexpr const char *Category = "消费类别 = $?::text";
inline constexpr const char *Note = "消费备注 = $?::text";
// The text anywhere in the item or the note, Latin letters in either case and
// every other letter exact, as the file engine's LIKE finds it: only A-Z are
// folded (ILIKE or lower() would fold other letters too). The pattern comes
// with \ % _ escaped and A-Z already folded.
#define LEDGERINE_PG_FOLD(column) "translate(" column ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"
inline constexpr const char *Text = "(" LEDGERINE_PG_FOLD("消费类型") " like $?::text escape '\\' or " LEDGERINE_PG_FOLD(
    "消费备注") " like $?::text escape '\\')";
// The same for a text without Latin letters: folding changes nothing it can match, and
// the columns are read as they are (a third of the time at a million records).
inline constexpr const char *TextUnfolded = "(消费类型 like $?::text escape '\\' or 消费备注 like $?::text escape '\\')";
inline constexpr const char *LowAmount = "消费价格 >= $?::numeric";
inline constexpr const char *HighAmount = "消费价格 <= $?::numeric";
// Pages by keyset: after the last row of the page before, in the order's own columns and 编号.
inline constexpr const char *AfterId = "编号 > $?::bigint";
inline constexpr const char *ThroughId = "编号 <= $?::bigint";
inline constexpr const char *AfterDay = "(消费时间, 编号) > ($?::date, $?::bigint)";
inline constexpr const char *BeforeDay = "(消费时间, 编号) < ($?::date, $?::bigint)";
inline constexpr const char *OrderById = " order by 编号 limit $?::int";
inline constexpr const char *OrderByDay = " order by 消费时间, 编号 limit $?::int";
inline constexpr const char *OrderByDayDescending = " order by 消费时间 desc, 编号 desc limit $?::int";

inline constexpr const char *Record = "select " LEDGERINE_PG_RECORD " from qian where 编号 = $1::bigint";
// Month and category sums; a record without a category sorts first, as in the file engine.
inline constexpr const char *MonthCellsHead =
    "select to_char(消费时间, 'YYYY-MM'), 消费类别, sum(消费价格), count(*) from qian";
inline constexpr const char *MonthCellsTail = " group by 1, 2 order by 1, 2 nulls first";
// Each day's count and sum (the report's days of a month).
inline constexpr const char *DayTotalsHead = "select 消费时间, count(*), sum(消费价格) from qian";
inline constexpr const char *DayTotalsTail = " group by 1 order by 1";
// Each category one index step apiece, not a walk over every record.
inline constexpr const char *Categories =
    "with recursive found(category) as ("
    " select min(消费类别) from qian where 消费类别 > ''"
    " union all select (select min(消费类别) from qian where 消费类别 > found.category) from found"
    " where found.category is not null) "
    "select category from found where category is not null order by category";

inline constexpr const char *Insert =
    "insert into qian (消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注) "
    "values ($1::text, $2::text, $3::numeric, $4::date, $5::text, $6::text) returning 编号";
// Records under their own 编号, many a statement (one round trip and one notice per batch);
// PutRow is repeated, comma-separated, after PutHead.
inline constexpr const char *PutHead = "insert into qian (编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注) values ";
inline constexpr const char *PutRow = "($?::bigint, $?::text, $?::text, $?::numeric, $?::date, $?::text, $?::text)";
// The next 编号 after every one the ledger holds or ever gave: put() numbers by hand.
inline constexpr const char *MoveIdentity =
    "select setval(pg_get_serial_sequence('qian', '编号'), greatest((select max(编号) from qian), "
    "coalesce(pg_sequence_last_value(pg_get_serial_sequence('qian', '编号')::regclass), 0)))";
// The day before a change, under the row's lock, so the change names both days.
inline constexpr const char *LockRecord = "select 消费时间 from qian where 编号 = $1::bigint for update";
inline constexpr const char *Update =
    "update qian set 消费类型 = $2::text, 消费数量 = $3::text, 消费价格 = $4::numeric, 消费时间 = $5::date, "
    "消费类别 = $6::text, 消费备注 = $7::text where 编号 = $1::bigint";
// "As shown": every field still as the caller saw it, a missing text the same as an empty one
// (as Record compares them).
#define LEDGERINE_PG_AS_SHOWN(a, b, c, d, e, f)                                                             \
    " and coalesce(消费类型, '') = coalesce($" a "::text, '') and coalesce(消费数量, '') = coalesce($" b     \
    "::text, '') and 消费价格 = $" c "::numeric and 消费时间 = $" d "::date and coalesce(消费类别, '') = "   \
    "coalesce($" e "::text, '') and coalesce(消费备注, '') = coalesce($" f "::text, '')"
inline constexpr const char *UpdateAsShown =
    "update qian set 消费类型 = $2::text, 消费数量 = $3::text, 消费价格 = $4::numeric, 消费时间 = $5::date, "
    "消费类别 = $6::text, 消费备注 = $7::text where 编号 = $1::bigint" LEDGERINE_PG_AS_SHOWN("8", "9", "10", "11",
                                                                                         "12", "13");
inline constexpr const char *Delete = "delete from qian where 编号 = $1::bigint returning 消费时间";
inline constexpr const char *DeleteAsShown =
    "delete from qian where 编号 = $1::bigint" LEDGERINE_PG_AS_SHOWN("2", "3", "4", "5", "6", "7") " returning 消费时间";

// The quick entry's suggestions: each text of a column with its count, and each item's
// newest record; the texts come as an array when only some are asked for.
#define LEDGERINE_PG_USES(column, which)                                                                      \
    "select " LEDGERINE_PG_RECORD ", g.uses from (select count(*) as uses, max(编号) as latest from qian where " \
    which " group by " column ") g join qian on 编号 = g.latest"
inline constexpr const char *ItemUses = LEDGERINE_PG_USES("消费类型", "消费类型 <> ''");
inline constexpr const char *ItemUsesOf = LEDGERINE_PG_USES("消费类型", "消费类型 = any($1::text[])");
inline constexpr const char *CategoryUses = "select 消费类别, count(*) from qian where 消费类别 <> '' group by 1";
inline constexpr const char *CategoryUsesOf = "select 消费类别, count(*) from qian where 消费类别 = any($1::text[]) group by 1";
inline constexpr const char *NoteUses = "select 消费备注, count(*) from qian where 消费备注 <> '' group by 1";
inline constexpr const char *NoteUsesOf = "select 消费备注, count(*) from qian where 消费备注 = any($1::text[]) group by 1";

// Many records at once: their 编号 taken from the sequence in one round trip (then put as
// records under their own 编号), and removed while still as shown, a batch a statement.
inline constexpr const char *ReserveIds =
    "select nextval(pg_get_serial_sequence('qian', '编号')) from generate_series(1, $1::int)";
inline constexpr const char *DeleteAllAsShown =
    "delete from qian using unnest($1::bigint[], $2::text[], $3::text[], $4::numeric[], $5::date[], $6::text[], "
    "$7::text[]) as v(id, item, quantity, amount, day, category, note) where 编号 = v.id "
    "and coalesce(消费类型, '') = v.item and coalesce(消费数量, '') = v.quantity and 消费价格 = v.amount "
    "and 消费时间 = v.day and coalesce(消费类别, '') = v.category and coalesce(消费备注, '') = v.note "
    "returning 消费时间";

// Added for the bill import on a server ledger: the records of some 编号, and each text's
// newest record, one read however many are asked.
inline constexpr const char *RecordsOf =
    "select " LEDGERINE_PG_RECORD " from qian where 编号 = any($1::bigint[]) order by 编号";
#define LEDGERINE_PG_NEWEST(column)                                                                          \
    "select " LEDGERINE_PG_RECORD " from qian where 编号 in (select max(编号) from qian where " column        \
    " = any($1::text[]) group by " column ") order by 编号"
inline constexpr const char *NewestWithItem = LEDGERINE_PG_NEWEST("消费类型");
inline constexpr const char *NewestWithCategory = LEDGERINE_PG_NEWEST("消费类别");
inline constexpr const char *NewestWithNote = LEDGERINE_PG_NEWEST("消费备注");
// Saves that may arrive more than once (WriteTx::addOnce): the id is claimed with a
// 编号 from the sequence, or, held by an earlier save (or one still committing, which
// the claim waits for), nothing returns and the earlier 编号 is read. The record then
// lands under the claimed 编号.
inline constexpr const char *ClaimSave =
    "insert into received_saves (save_id, record_id) values ($1::text, nextval(pg_get_serial_sequence('qian', '编号'))) "
    "on conflict (save_id) do nothing returning record_id";
inline constexpr const char *ReceivedSave = "select record_id from received_saves where save_id = $1::text";
inline constexpr const char *InsertWithId =
    "insert into qian (编号, 消费类型, 消费数量, 消费价格, 消费时间, 消费类别, 消费备注) "
    "values ($1::bigint, $2::text, $3::text, $4::numeric, $5::date, $6::text, $7::text)";

} // namespace PgStatements
