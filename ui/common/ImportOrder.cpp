/*
 * Numbers each import of the run and takes back the last one: it previews what is left, asks,
 * undoes, relists the ledger and reports the count.
 */
#include "ui/common/ImportOrder.h"

#include "store/document/LedgerDocument.h"
#include "store/api/StoreError.h"
#include "ui/common/Boxes.h"

#include <QApplication>
#include <QLocale>

quint64 nextImportSerial()
{
    // Counts from 1 on the first call and is never reset during a run.
    static quint64 serial = 0;
    return ++serial;
}

bool takeBackImport(LedgerDocument &ledger, const ImportTakeBack &takeBack, const QString &what, QWidget *owner)
{
    const QLocale locale;
    ImportUndo::Preview look;
    try {
        const WaitCursor busy;
        look = takeBack.look();
    } catch (const StoreError &) {
        takeBack.forget();   // the ledger it belonged to is gone: nothing of it can be taken back
        throw;
    }
    const QString kept = look.changed > 0
        ? QStringLiteral("另有 %1 条导入后被修改过，将保留。").arg(locale.toString(look.changed))
        : QString();
    // stopWithNotice never returns, so no question follows.
    if (look.asImported == 0) {
        takeBack.forget();
        stopWithNotice(QStringLiteral("上次导入的%1记录都已经不在账本中或已被修改，没有可撤销的记录。").arg(what) + kept);
    }
    // With changed at 3, kept adds that 3 modified records stay; an empty what leaves out the 从
    // phrase.
    if (!confirm(QStringLiteral("撤销上次导入将删除它%1添加的 %2 条记录（仍与导入时完全相同的）。%3确定要删除吗？")
                     .arg(what.isEmpty() ? QString() : QStringLiteral("从") + what, locale.toString(look.asImported), kept),
                 owner))
        return false;
    const ImportUndo::Preview done = [&] {
        const WaitCursor busy;
        return takeBack.undo();
    }();
    // Reached only when the undo returned; if it throws, the import stays remembered.
    takeBack.forget();
    ledger.listAll();
    showNotice(QStringLiteral("已删除上次导入的 %1 条%2记录。").arg(locale.toString(done.asImported), what)
               + (done.changed > 0 ? QStringLiteral("导入后被修改过的 %1 条记录保留在账本中。").arg(locale.toString(done.changed))
                                   : QString()));
    return true;
}
