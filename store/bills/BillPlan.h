#pragma once

#include "store/bills/BillFile.h"

#include <QDate>
#include <QList>
#include <QString>
#include <array>
#include <functional>

// What a bill row is, before the ledger has been asked.
enum class BillAction {
    Payment,   // money left: one record
    Refund,    // money came back for a payment: lowers spending once
    Skip,      // income, transfers, neutral rows, closed or failed payments
};

// Where a line's category came from. The order here is not the precedence: assignCategories()
// tries the user's choice, the payment's (refunds), the rules, the merchant table, the history,
// the export's own classification (BuiltIn), then the fallback.
enum class CategoryOrigin { Default, BuiltIn, History, Merchant, Rule, Original, Chosen };

// What the import does with a line once everything is known.
enum class BillOutcome {
    Add,        // becomes a record (a refund as a negative one)
    Netted,     // a refund taken off its payment's record in this import
    Skipped,    // not spending, with the reason
    InLedger,   // the ledger already holds this payment
    Paired,     // a bank row that is probably a wallet payment
    Ask,        // needs the user's word (a transfer to a person, a refund larger than its payment);
                // left out unless take is set
};

// A payment as the ledger remembers it from earlier imports, with what they have taken off it.
struct LedgerPayment {
    bool found = false;
    QString key;                   // its order key, which refund rows of it point at
    qint64 units = 0;
    bool closed = false;           // remembered as closed or failed: never a record
    bool record = false;           // a record of it is in the ledger
    qint64 statusRefund = 0;       // the largest refund its status has reported
    qint64 refundRows = 0;         // the refund rows remembered for it
    qint64 taken = 0;              // what the ledger has already taken off it, by status or by refund row
    QString category;              // its record's category now
};

struct BillLine {
    int file = 0;
    int row = 0;                   // index into the file's rows
    int lineNumber = 0;            // the row's line in the file, for the user
    BillAction action = BillAction::Skip;
    QString reason;                // why a Skip line is skipped
    QString source;
    bool bank = false;
    QDate day;
    QDateTime at;                  // the row's time: a numberless row is known by it
    QString item;
    bool itemIsCounterparty = false;   // the bill named nothing bought (or only its own filler)
    QString counterparty;
    QString billKind;              // the export's own classification (交易分类, 交易类型, 摘要)
    qint64 units = 0;              // signed: payments positive, refunds negative
    qint64 ownRefund = 0;          // a refund the payment row itself reports, used when no refund row is there
    QString orderNo;
    QString merchantNo;            // 商户单号 / 商家订单号
    bool closedPayment = false;    // Skip: money that was to leave and did not (closed, failed, returned)
    bool transferToPerson = false; // spending only if the user says so
    QString refundKey;             // refunds: the order number of the payment they return money for
    int original = -1;             // refunds: that payment among the lines, when it is in the import

    // Filled from the ledger.
    int occurrence = 0;            // earlier rows of its file with the same key
    bool inLedger = false;         // an earlier import brought this very row
    bool inOtherFile = false;      // another file of this import has the same row
    int sameAs = -1;               // inOtherFile: that file's line
    bool originalInLedger = false;
    QString originalCategory;      // the ledger's category for the original payment
    // Payments: this payment as remembered (inLedger), or the refunds an earlier import booked
    // for it before the payment came (new payments). Refunds without their payment in this
    // import: their payment as remembered.
    LedgerPayment ledger;
    int pairedWith = -1;           // bank lines: the wallet line that is probably the same payment
    QString pairedInLedger;        // the note of a ledger record of the other kind that probably is
    bool take = false;             // the user ticked a paired or Ask line: add it all the same
    bool leftOut = false;          // the user unticked a line that would be added
    QString historyCategory;       // the category this counterparty or item had last time
    QString chosenCategory;        // the user's choice in the preview

    QString category;
    CategoryOrigin origin = CategoryOrigin::Default;

    // Filled by settle().
    BillOutcome outcome = BillOutcome::Skipped;
    qint64 recordUnits = 0;        // Add: the record's amount, refunds netted
    QString settledReason;
    // Payments: the refund its status reports now, and what has been taken off it in all,
    // this import included; refunds: what this row takes off its payment.
    qint64 statusRefund = 0;
    qint64 taken = 0;
    QString paymentKey;            // refunds: the key of the payment they were matched to, if any
    bool repeatedRefund = false;   // the export lists this refund twice: remembered, counted once

    QString note() const { return counterparty.isEmpty() ? source : source + u' ' + counterparty; }
    // The import's record of this row, so a later import knows it.
    QString key() const;
};

// A category rule the user made: "交易对方 contains 美团 -> 食品费用".
struct BillRule {
    qint64 id = 0;
    QString field;      // RuleField::Counterparty or RuleField::Item
    QString pattern;
    QString category;

    bool matches(const BillLine &line) const;
    QString text() const;   // as the preview and the rules window show it
};

namespace RuleField {
inline const QString Counterparty = QStringLiteral("交易对方");
inline const QString Item = QStringLiteral("商品说明");
}

// The record an Add line becomes.
struct BillRecord {
    int line = 0;
    QString item;
    QString quantity;
    qint64 units = 0;
    QDate day;
    QString category;
    QString note;
};

// Every file of one import, its rows classified and, after settle(), decided.
class BillPlan
{
public:
    QList<BillFile> files;
    QList<BillLine> lines;
    // The ledger's record of imported rows as the plan last read it (its shape, its last row and
    // its size): an import asks the ledger again only when another import, an undo or an upgrade
    // changed it since.
    std::array<qint64, 3> ledgerMark{-1, -1, -1};

    // Classifies every row and links refunds to their payments; the ledger is not asked.
    static BillPlan classify(const QList<BillFile> &files);

    // Marks lines the ledger already holds (countInLedger: how many imported rows share the
    // key) and lines that an earlier file of this import already has. Rows of one file are
    // never merged with each other: the same key twice in one file is two payments.
    void markDuplicates(const std::function<int(const BillLine &)> &countInLedger);
    // Bank lines with the same amount within a day of a wallet line of this import.
    void pairBankLines();
    // Each line's category: the user's choice, else a refund's payment's, else the newest
    // matching rule, else the merchant keywords, else the ledger's history, else the export's
    // own classification, else 其他费用.
    void assignCategories(const QList<BillRule> &rules);
    // Decides each line's outcome and each record's amount. Run again after any change.
    void settle();

    QList<BillRecord> records() const;
    // What the ledger gains; throws StoreError rather than wrap when the sum is out of range.
    qint64 netUnits() const;
    qint64 netUnits(int file) const;
    // Whether the line is remembered by the import (its row is known to later imports).
    static bool remembered(const BillLine &line);
    int count(BillOutcome outcome, int file = -1) const;
};

// The built-in map from the exports' own classification onto the ledger's categories;
// empty when it has none for the line. A cell with several (JD) gives the one the item
// matches, else none.
QString builtInCategory(const BillLine &line);
// The built-in merchant keywords, as rules the user can see (and override with a rule of the
// same pattern).
QList<BillRule> builtInMerchantRules();
// The category of a line no rule, history or table places.
QString fallbackCategory();
// What the bill says was bought, without the exports' filler and order numbers; empty when
// that leaves nothing.
QString billItemText(const QString &goods);
// The ledger's categories, as the category boxes offer them.
QStringList ledgerCategoryList();
