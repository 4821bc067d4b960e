/*
 * Routes the bill import's writes, undo and rules to the open ledger. A file's ledger goes
 * straight to BillStore on its connection; a server's goes through ledger.store().call on the
 * store interface. An import made on a server is stamped with the ledger's generation. previewUndo
 * and undoImport then refuse, with StoreError, a record stamped with any other generation, before
 * anything is read or changed.
 */
#include "store/bills/BillLedger.h"

#include "store/api/StoreError.h"
#include "store/document/LedgerDocument.h"
#include "store/document/StoreThread.h"

namespace BillLedger {

namespace {

// An import's record belongs to the opening of the ledger it went into: after a restore its
// 编号 may name other records.
void refuseAnotherLedger(LedgerDocument &ledger, const BillImport &import)
{
    // The generation compared here is the one importPlan stamps on a server import, so an import
    // from before a restore or a switch of ledger never matches.
    if (ledger.generation() != import.record.generation)
        throw StoreError(QStringLiteral("账本在上次导入之后被恢复或换成了另一个账本，它的编号可能已经属于别的记录，"
                                        "所以没有撤销导入，也没有删除任何记录。如需去掉导入的记录，请在列表中逐条查看后删除。"));
}

} // namespace

BillImport importPlan(LedgerDocument &ledger, const BillPlan &preview)
{
    // The file branch returns BillStore's result as it comes; only the server branch stamps the
    // generation below.
    if (!ledger.onServer())
        return BillStore(ledger.connection()).importPlan(preview);
    // On the ledger's own connection, so the change is heard as this program's.
    BillImport import = ledger.store().call<BillImport>(
        [&preview](LedgerStore &store) { return BillStore::importPlan(store, preview); });
    import.record.generation = ledger.generation();
    return import;
}

ImportUndo::Preview previewUndo(LedgerDocument &ledger, const BillImport &import)
{
    // The file branch skips refuseAnotherLedger; only the server branch checks the stamp here.
    if (!ledger.onServer())
        return BillStore(ledger.connection()).previewUndo(import);
    // Checked before the call, so a mismatched record never reaches BillStore's preview.
    refuseAnotherLedger(ledger, import);
    return ledger.store().call<ImportUndo::Preview>(
        [&import](LedgerStore &store) { return BillStore::previewUndo(store, import); });
}

ImportUndo::Preview undoImport(LedgerDocument &ledger, const BillImport &import)
{
    if (!ledger.onServer())
        return BillStore(ledger.connection()).undoImport(import);
    // Same check as in previewUndo, so an undo cannot delete records whose numbers now belong to
    // another ledger.
    refuseAnotherLedger(ledger, import);
    return ledger.store().call<ImportUndo::Preview>(
        [&import](LedgerStore &store) { return BillStore::undoImport(store, import); });
}

QList<BillRule> rules(LedgerDocument &ledger)
{
    if (!ledger.onServer())
        return BillStore(ledger.connection()).rules();
    return ledger.store().call<QList<BillRule>>([](LedgerStore &store) { return BillStore::rules(store); });
}

qint64 addRule(LedgerDocument &ledger, const BillRule &rule)
{
    if (!ledger.onServer())
        return BillStore(ledger.connection()).addRule(rule);
    return ledger.store().call<qint64>([&rule](LedgerStore &store) { return BillStore::addRule(store, rule); });
}

void updateRule(LedgerDocument &ledger, const BillRule &rule)
{
    if (!ledger.onServer()) {
        BillStore(ledger.connection()).updateRule(rule);
        return;
    }
    ledger.store().call<void>([&rule](LedgerStore &store) { BillStore::updateRule(store, rule); });
}

void deleteRule(LedgerDocument &ledger, qint64 id)
{
    if (!ledger.onServer()) {
        BillStore(ledger.connection()).deleteRule(id);
        return;
    }
    // The id is captured by value, unlike the rules above, which are captured by reference.
    ledger.store().call<void>([id](LedgerStore &store) { BillStore::deleteRule(store, id); });
}

} // namespace BillLedger
