#pragma once

#include <QByteArray>
#include <QList>

// The server ledger's layout, in one place: the records, the side tables, the
// schema version, and the triggers that tell every listening program which
// days a transaction touched.
namespace PgSchema {

// The channel the triggers notify on. A notice's payload is
// "<backend pid> <a|c|r> <days>" for the records (added, changed, removed;
// the days ISO and space-separated, or "*" when there are too many to list)
// and "<backend pid> s" for the side tables.
inline constexpr const char *Channel = "ledgerine";

// The statements that make the schema at version LedgerStore::SchemaVersion, in order.
QList<QByteArray> create();

// The statements that take a ledger from `version` to version + 1, for each
// version older than LedgerStore::SchemaVersion.
QList<QByteArray> upgradeFrom(int version);

// Steps added since the first release, each also part of create().
// 1 → 2: the save ids WriteTx::addOnce received.
QList<QByteArray> receivedSaves();
// 2 → 3: the paired phones' side table (ledgerine_phone).
QList<QByteArray> phones();

} // namespace PgSchema
