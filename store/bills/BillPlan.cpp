#include "store/bills/BillPlan.h"

#include "store/api/StoreError.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace {

bool containsAny(const QString &text, std::initializer_list<const char16_t *> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char16_t *word) { return text.contains(QStringView(word)); });
}

// Money moved between the user's own pockets: funds, wallet balances, card repayments, top-ups of
// the wallet. For a wallet the row's own words decide, never its 交易分类 alone: Alipay files car
// insurance under 投资理财 and a power bank under 信用借还, both spending.
bool isNeutral(const BillRow &row, bool bank)
{
    if (bank)
        return containsAny(row.kind + u' ' + row.counterparty + u' ' + row.goods,
                           {u"还款", u"ATM", u"取款", u"理财", u"基金", u"赎回", u"证券", u"转存", u"零钱通", u"余额宝",
                            u"售汇", u"购汇"});
    // Meituan's 还款: a 美团月付 bill paid off, whose orders were counted when made.
    if (row.kind == u"还款")
        return true;
    if (row.counterparty == u"余额宝" || row.counterparty == u"余利宝" || row.counterparty == u"零钱通")
        return true;
    return containsAny(row.kind, {u"零钱提现", u"零钱充值", u"零钱通", u"理财通", u"信用卡还款", u"余额宝"})
        || containsAny(row.goods, {u"余额宝-", u"信用卡还款", u"理财通", u"转入到余利宝", u"转入到余额宝", u"转入零钱通",
                                   u"余利宝-", u"花呗还款", u"借呗还款"})
        || row.goods.endsWith(u"-买入") || row.goods.endsWith(u"-卖出") || row.goods.contains(u"卖出至余额宝");
}

// Statuses that mean the money has left (or is held for the seller).
bool isPaid(const QString &status)
{
    static const QStringList paid = {
        QStringLiteral("交易成功"), QStringLiteral("支付成功"), QStringLiteral("已支付"), QStringLiteral("已转账"),
        QStringLiteral("朋友已收钱"), QStringLiteral("对方已收钱"), QStringLiteral("等待确认收货"),
        QStringLiteral("等待发货"), QStringLiteral("卖家已发货"), QStringLiteral("买家已付款"),
        QStringLiteral("已扣款"), QStringLiteral("已全额退款"), QStringLiteral("已付款"),
    };
    return paid.contains(status) || status.startsWith(QStringLiteral("已退款"));
}

bool isFailed(const QString &status)
{
    return containsAny(status, {u"关闭", u"失败", u"已退还", u"已退回", u"撤销", u"取消"});
}

// The row's kind of refund, if it is one.
bool isRefundRow(BillLayout layout, const BillRow &row)
{
    switch (layout) {
    case BillLayout::AlipayApp:
    case BillLayout::AlipayWeb:
    case BillLayout::JdFinance:
        return row.status == u"退款成功" || row.kind == u"退款" || row.goods.startsWith(u"退款-");
    case BillLayout::WeChat:
        return row.kind.endsWith(u"-退款")
            || (row.direction == u"收入" && (row.status.startsWith(u"已全额退款") || row.status.startsWith(u"已退款")));
    default:
        return row.direction == u"收入" && row.kind.contains(u"退款");
    }
}

// A counterparty that names a business rather than a person.
bool looksLikeBusiness(const QString &party)
{
    return party.isEmpty()
        || containsAny(party, {u"公司", u"店", u"商户", u"商家", u"超市", u"银行", u"平台", u"有限", u"中心", u"医院",
                               u"集团", u"红包", u"支付宝", u"微信", u"财付通", u"人民币", u"局", u"厅", u"站", u"馆",
                               u"部", u"所", u"厂", u"场", u"院", u"校", u"会", u"社", u"政府", u"服务", u"科技", u"网络"});
}

// A transfer the user made to a person: a gift, a loan or a purchase from a neighbour; the bill cannot tell.
bool isTransferToPerson(BillLayout layout, const BillRow &row)
{
    if (looksLikeBusiness(row.counterparty))
        return false;
    if (layout == BillLayout::WeChat)
        return row.kind == u"转账";
    if (layout == BillLayout::AlipayApp || layout == BillLayout::AlipayWeb)
        return row.goods == u"转账" || (row.kind == u"转账红包" && row.goods.startsWith(u"转账"));
    return false;
}

QString yuan(qint64 units)
{
    return QStringLiteral("¥%1").arg(QString::number(double(units) / 10000.0, 'f', 2));
}

void classifyRow(BillLayout layout, const BillRow &row, BillLine *line)
{
    const auto skip = [line](const QString &reason) {
        line->action = BillAction::Skip;
        line->reason = reason;
    };
    line->units = row.units;
    // Nothing moved (医保统筹 paid it all, a ride card's free trip, a card's "-0"): no record, and no refund either.
    if (row.units == 0)
        return skip(QStringLiteral("金额为 ¥0.00，不记账"));
    if (isRefundRow(layout, row)) {
        if (layout == BillLayout::JdFinance)
            return skip(QStringLiteral("京东金融已从原支付金额中扣除退款"));
        if (isFailed(row.status) && !row.status.contains(u"退款成功"))
            return skip(QStringLiteral("退款未成功：%1").arg(row.status));
        line->action = BillAction::Refund;
        line->units = -row.units;
        // An Alipay refund carries its payment's order number before "_"; Meituan's reader links its own.
        line->refundKey = row.refundFor.isEmpty() ? row.orderNo.section(u'_', 0, 0) : row.refundFor;
        return;
    }
    if (layout == BillLayout::CmbCredit && row.direction == u"收入" && !isNeutral(row, true)) {
        line->action = BillAction::Refund;   // a credit on a card that is not a repayment: goods returned
        line->units = -row.units;
        return;
    }
    if (row.direction == u"收入")
        return skip(QStringLiteral("收入，不计入消费"));
    if (row.fullyRefunded && row.direction != u"支出")
        return skip(QStringLiteral("已全额退款"));
    if (row.direction != u"支出")
        return skip(row.kind.isEmpty() ? QStringLiteral("不计收支") : QStringLiteral("不计收支（%1）").arg(row.kind));
    if (isNeutral(row, isBankLayout(layout)))
        return skip(QStringLiteral("理财、充值提现、还款或转入自己的账户，不是消费（%1）").arg(row.goods.isEmpty() ? row.kind : row.goods));
    if (isBankLayout(layout)) {
        line->action = BillAction::Payment;
        return;
    }
    if (isFailed(row.status)) {
        // Remembered all the same: a refund of it in a later bill then lowers nothing.
        line->closedPayment = true;
        return skip(QStringLiteral("交易关闭或失败（%1）").arg(row.status));
    }
    if (!isPaid(row.status))
        return skip(QStringLiteral("状态“%1”不表示钱已付出").arg(row.status));
    line->action = BillAction::Payment;
    line->transferToPerson = isTransferToPerson(layout, row);
    // JD's "131.77(已退款89.84)" is what was paid and what came back: its own 支出 total is the
    // amounts less these refunds, and a fully refunded order's amount is the sum of its refund
    // rows. So the refund comes off here too (JD's refund rows are skipped above).
    line->ownRefund = row.fullyRefunded ? row.units : qMin(row.refundedUnits, row.units);
}

bool isWallet(const BillLine &line)
{
    return !line.bank;
}

bool isPaymentLike(const BillLine &line)
{
    return line.action == BillAction::Payment || line.closedPayment;
}

qint64 checkedSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        throw StoreError(QStringLiteral("这些账单的金额合计超出了能计算的范围，请分开导入较少的账单。"));
    return sum;
}

} // namespace

QString billItemText(const QString &goods)
{
    QString text = goods.trimmed();
    // The wallets' fixed words: who paid how, not what was bought. A payer's message after them is the item.
    static const QRegularExpression prefix(QStringLiteral("^(收款方备注[:：]\\s*(二维码收款|收款)?|付款方留言[:：]|转账备注[:：])"));
    for (int round = 0; round < 3; ++round) {
        const QRegularExpressionMatch match = prefix.match(text);
        if (!match.hasMatch())
            break;
        text = text.mid(match.capturedLength()).trimmed();
    }
    // Order numbers (long digit runs, the braces that carry them) say nothing a person buys twice.
    static const QRegularExpression braces(QStringLiteral("[\\{\\[][^\\}\\]]*\\d{6,}[^\\}\\]]*[\\}\\]]"));
    static const QRegularExpression number(QStringLiteral("[-_:：#]?[A-Za-z]{0,4}\\d{8,}[-_A-Za-z0-9]*"));
    static const QRegularExpression orderOf(QStringLiteral("订单(编号|号)?[-_:：#]?\\s*[A-Za-z0-9]*\\d[A-Za-z0-9]*"));
    text.remove(braces);
    text.remove(number);
    text.replace(orderOf, QStringLiteral("订单"));
    text = text.trimmed();
    static const QRegularExpression tail(QStringLiteral("[-_:：#\\s]+$"));
    text.remove(tail);
    if (text.endsWith(u"-订单") && text.size() > 3)   // "京东-订单编号233": the shop is what is left
        text.chop(3);
    static const QStringList filler = {
        QStringLiteral("二维码收款"), QStringLiteral("微信转账"), QStringLiteral("转账"), QStringLiteral("商品"),
        QStringLiteral("商品付款"), QStringLiteral("收钱码收款"), QStringLiteral("收钱码经营版收款"), QStringLiteral("二维码支付"),
        QStringLiteral("扫码支付"), QStringLiteral("扫码收款"), QStringLiteral("客户扫码付款"), QStringLiteral("订单付款"),
        QStringLiteral("订单号支付"), QStringLiteral("支付宝订单"), QStringLiteral("付款"), QStringLiteral("支付"),
        QStringLiteral("消费"), QStringLiteral("美团订单"), QStringLiteral("订单"), QStringLiteral("/"),
    };
    static const QRegularExpression total(QStringLiteral("^总共消费[:：]?\\s*[¥￥]?[\\d.,]*$"));
    if (filler.contains(text) || total.match(text).hasMatch())
        return QString();
    return text;
}

QString BillLine::key() const
{
    if (!orderNo.isEmpty())
        return orderNo;
    // A row without its number is known by what it says; the empty number alone would make
    // every numberless payment of a day and amount one.
    return QStringLiteral("#%1|%2|%3").arg(at.time().toString(QStringLiteral("HH:mm:ss")), counterparty, item);
}

BillPlan BillPlan::classify(const QList<BillFile> &files)
{
    BillPlan plan;
    plan.files = files;
    for (int f = 0; f < files.size(); ++f) {
        const BillFile &file = files.at(f);
        for (int r = 0; r < file.rows.size(); ++r) {
            const BillRow &row = file.rows.at(r);
            BillLine line;
            line.file = f;
            line.row = r;
            line.lineNumber = row.line;
            line.source = billSourceName(file.layout);
            line.bank = pairsAsBank(file.layout, row);
            line.day = row.time.date();
            line.at = row.time;
            line.counterparty = row.counterparty;
            line.item = billItemText(row.goods);
            if (line.item.isEmpty()) {
                line.item = row.counterparty.isEmpty() ? row.kind : row.counterparty;
                line.itemIsCounterparty = true;
            }
            line.billKind = row.kind;
            line.orderNo = row.orderNo;
            line.merchantNo = row.merchantOrderNo == u"/" ? QString() : row.merchantOrderNo;
            if (line.bank && line.orderNo.isEmpty())   // banks number nothing: what the row says stands in
                line.orderNo = row.kind + u'|' + row.counterparty + u'|' + row.goods;
            classifyRow(file.layout, row, &line);
            plan.lines.append(line);
        }
    }

    // Each refund finds its payment among the rows of the same source: by order number (Alipay's
    // refund carries its payment's before "_"; WeChat's own number is often its payment's 商户单号),
    // by 商户单号, else (WeChat) the same counterparty paid no less, no later. The same
    // counterparty first among several, as anonymised exports repeat order numbers.
    QHash<QString, QList<int>> payments;   // source|order and source|m|merchant -> lines that paid (or tried to)
    QHash<QString, QList<int>> byParty;    // source|counterparty -> WeChat lines that paid
    for (int i = 0; i < plan.lines.size(); ++i) {
        const BillLine &line = plan.lines.at(i);
        if (!isPaymentLike(line))
            continue;
        if (!line.orderNo.isEmpty())
            payments[line.source + u'|' + line.orderNo].append(i);
        if (!line.merchantNo.isEmpty())
            payments[line.source + QStringLiteral("|m|") + line.merchantNo].append(i);
        if (plan.files.at(line.file).layout == BillLayout::WeChat && !line.counterparty.isEmpty())
            byParty[line.source + u'|' + line.counterparty].append(i);
    }
    QList<qint64> claimed(plan.lines.size(), 0);
    for (BillLine &refund : plan.lines) {
        if (refund.action != BillAction::Refund)
            continue;
        const bool wechat = plan.files.at(refund.file).layout == BillLayout::WeChat;
        QList<int> byNumber;
        // A WeChat refund's own number is never its payment's 交易单号 (only, at times, its 商户单号).
        if (!refund.refundKey.isEmpty() && !wechat)
            byNumber = payments.value(refund.source + u'|' + refund.refundKey);
        if (byNumber.isEmpty() && !refund.merchantNo.isEmpty())
            byNumber = payments.value(refund.source + QStringLiteral("|m|") + refund.merchantNo);
        if (byNumber.isEmpty() && !refund.orderNo.isEmpty())
            byNumber = payments.value(refund.source + QStringLiteral("|m|") + refund.orderNo);
        QList<int> candidates = byNumber;
        if (!refund.counterparty.isEmpty()) {
            // WeChat: the same counterparty's payments that still have room for it.
            for (const int candidate : byParty.value(refund.source + u'|' + refund.counterparty)) {
                if (!candidates.contains(candidate) && plan.lines.at(candidate).units - claimed.at(candidate) >= -refund.units)
                    candidates.append(candidate);
            }
        }
        // Real numbers are unique; anonymised exports repeat placeholders and edit times. So
        // each sign counts: the number, the counterparty, a status reporting just this refund,
        // paid before it, a status reporting some refund, large enough; the latest of equals.
        const auto score = [&](int candidate) {
            const BillLine &payment = plan.lines.at(candidate);
            const qint64 reported = payment.closedPayment ? payment.units : payment.ownRefund;
            return (byNumber.contains(candidate) ? 8 : 0) + (payment.counterparty == refund.counterparty ? 8 : 0)
                + (reported == -refund.units ? 8 : 0) + (payment.at <= refund.at ? 4 : 0) + (reported > 0 ? 2 : 0)
                + (payment.units >= -refund.units ? 1 : 0);
        };
        int best = -1;
        for (const int candidate : std::as_const(candidates)) {
            if (best < 0 || score(candidate) > score(best)
                || (score(candidate) == score(best) && plan.lines.at(candidate).at > plan.lines.at(best).at))
                best = candidate;
        }
        refund.original = best;
        if (best >= 0)
            claimed[best] -= refund.units;
    }
    return plan;
}

void BillPlan::markDuplicates(const std::function<int(const BillLine &)> &countInLedger)
{
    QHash<QString, int> ledgerCounts;
    QHash<QString, int> taken;             // occurrences of a key that earlier files bring
    QHash<QString, QList<int>> lineOf;     // key -> the lines that bring each occurrence first
    QHash<QString, int> seenInFile;
    int file = -1;
    for (int i = 0; i < lines.size(); ++i) {
        BillLine &line = lines[i];
        line.inLedger = false;
        line.inOtherFile = false;
        line.sameAs = -1;
        line.occurrence = 0;
        if (line.action == BillAction::Skip && !line.closedPayment)
            continue;
        if (line.file != file) {
            file = line.file;
            seenInFile.clear();
        }
        const QString key = line.source + u'|' + line.key() + u'|' + line.day.toString(Qt::ISODate) + u'|'
            + QString::number(line.units);
        auto known = ledgerCounts.find(key);
        if (known == ledgerCounts.end())
            known = ledgerCounts.insert(key, countInLedger(line));
        const int occurrence = seenInFile[key]++;
        line.occurrence = occurrence;
        if (occurrence < *known) {
            line.inLedger = true;
        } else if (occurrence < taken.value(key)) {
            line.inOtherFile = true;
            line.sameAs = lineOf.value(key).value(occurrence - *known, -1);
        } else {
            taken[key] = occurrence + 1;
            lineOf[key].append(i);
        }
    }
}

void BillPlan::pairBankLines()
{
    QHash<qint64, QList<int>> wallet;   // amount -> wallet lines
    for (int i = 0; i < lines.size(); ++i) {
        if (isWallet(lines.at(i)) && lines.at(i).action != BillAction::Skip)
            wallet[lines.at(i).units].append(i);
    }
    QList<bool> used(lines.size(), false);
    for (BillLine &line : lines) {
        line.pairedWith = -1;
        if (!line.bank || line.action == BillAction::Skip)
            continue;
        for (const int candidate : wallet.value(line.units)) {
            if (!used.at(candidate) && qAbs(lines.at(candidate).day.daysTo(line.day)) <= 1) {
                line.pairedWith = candidate;
                used[candidate] = true;
                break;
            }
        }
    }
}

void BillPlan::settle()
{
    // First the outcomes that do not depend on other lines.
    for (BillLine &line : lines) {
        line.recordUnits = 0;
        line.settledReason.clear();
        line.statusRefund = 0;
        line.taken = 0;
        line.paymentKey.clear();
        line.repeatedRefund = false;
        if (line.action == BillAction::Skip) {
            line.outcome = BillOutcome::Skipped;
            line.settledReason = line.reason;
        } else if (line.leftOut) {
            line.outcome = BillOutcome::Skipped;
            line.settledReason = QStringLiteral("未勾选，不导入");
        } else if (line.inLedger) {
            line.outcome = BillOutcome::InLedger;
            line.settledReason = QStringLiteral("账本里已有这笔（之前导入过）");
        } else if (line.inOtherFile) {
            line.outcome = BillOutcome::InLedger;
            line.settledReason = QStringLiteral("另一个账单文件里已有这笔");
        } else if (!line.take && (line.pairedWith >= 0 || !line.pairedInLedger.isEmpty())) {
            line.outcome = BillOutcome::Paired;
            const QString other = line.pairedWith >= 0 ? lines.at(line.pairedWith).note() : line.pairedInLedger;
            line.settledReason = QStringLiteral("可能与“%1”是同一笔（金额相同，相差不到一天）").arg(other);
        } else if (!line.take && line.transferToPerson && line.ownRefund < line.units) {
            line.outcome = BillOutcome::Ask;
            line.settledReason = QStringLiteral("转账给个人：要计入消费请勾选");
        } else {
            line.outcome = BillOutcome::Add;
            line.recordUnits = line.units;
        }
    }

    // Then each payment with its refunds, wherever each was found: this import or the ledger.
    // What is taken off a payment in all is the larger of what its status reports and what its
    // refund rows add up to (the status already counts every refund made before the export);
    // this import books only what earlier imports have not taken off yet.
    struct Group {
        int payment = -1;
        LedgerPayment ledger;
        QList<int> refunds;
    };
    QList<Group> groups;
    QHash<int, int> groupOfPayment;
    QHash<QString, int> groupOfLedgerPayment;
    for (int i = 0; i < lines.size(); ++i) {
        if (isPaymentLike(lines.at(i))) {
            groupOfPayment.insert(i, int(groups.size()));
            groups.append({i, lines.at(i).ledger, {}});
        }
    }
    for (int i = 0; i < lines.size(); ++i) {
        BillLine &refund = lines[i];
        if (refund.action != BillAction::Refund || (refund.outcome != BillOutcome::Add && refund.outcome != BillOutcome::Ask))
            continue;
        if (refund.original >= 0) {
            const int original = lines.at(refund.original).sameAs >= 0 ? lines.at(refund.original).sameAs : refund.original;
            groups[groupOfPayment.value(original)].refunds.append(i);
        } else if (refund.ledger.found) {
            const QString key = refund.source + u'|' + refund.ledger.key;
            if (!groupOfLedgerPayment.contains(key)) {
                groupOfLedgerPayment.insert(key, int(groups.size()));
                groups.append({-1, refund.ledger, {}});
            }
            groups[groupOfLedgerPayment.value(key)].refunds.append(i);
        } else {
            // No payment anywhere: a negative record of its own.
            refund.outcome = BillOutcome::Add;
            refund.recordUnits = refund.units;
            refund.taken = -refund.units;
        }
    }

    for (const Group &group : std::as_const(groups)) {
        BillLine *payment = group.payment >= 0 ? &lines[group.payment] : nullptr;
        LedgerPayment ledger = group.ledger;
        if (payment && payment->inLedger && !ledger.found) {
            // Known by an earlier release, which kept no refunds: its record stands as imported.
            ledger.found = true;
            ledger.record = true;
        }
        const bool paymentInLedger = payment ? payment->inLedger : ledger.found;
        const qint64 paid = payment ? payment->units : ledger.units;
        const QString key = payment ? payment->key() : ledger.key;
        // Counted: a record of the payment is in the ledger or this import adds one.
        const bool inLedgerAsRecord = paymentInLedger && ledger.record && !ledger.closed;
        const bool addedNow = payment && !paymentInLedger && payment->outcome == BillOutcome::Add;
        if (!inLedgerAsRecord && !addedNow) {
            QString why;
            if (paymentInLedger)
                why = ledger.closed ? QStringLiteral("原支付已关闭，没有计入") : QStringLiteral("原支付已全额退款");
            else if (payment)
                why = QStringLiteral("原支付未计入：%1").arg(payment->settledReason);
            for (const int r : group.refunds) {
                BillLine &refund = lines[r];
                refund.outcome = paymentInLedger ? BillOutcome::Netted : BillOutcome::Skipped;
                refund.recordUnits = 0;
                refund.paymentKey = key;
                refund.settledReason = why + QStringLiteral("，退款也不计入");
            }
            continue;
        }

        qint64 status = ledger.statusRefund;
        if (payment)
            status = qMax(status, payment->closedPayment ? paid : payment->ownRefund);
        qint64 rows = ledger.refundRows;
        QList<int> counted;
        for (const int r : group.refunds) {
            BillLine &refund = lines[r];
            refund.paymentKey = key;
            // Alipay's 2021 export lists one refund twice (其他 and 收入): the same time, amount and number.
            const bool repeated = std::any_of(counted.begin(), counted.end(), [&](int other) {
                return lines.at(other).at == refund.at && lines.at(other).units == refund.units && lines.at(other).orderNo == refund.orderNo;
            });
            if (repeated) {
                // Remembered as such, so that the bill imported again finds both rows known.
                refund.outcome = BillOutcome::Netted;
                refund.repeatedRefund = true;
                refund.settledReason = QStringLiteral("同一笔退款在账单里出现了两次，只计一次");
                continue;
            }
            if (rows - refund.units > paid) {
                if (refund.take) {   // the user says so: the whole refund, as a record of its own
                    refund.outcome = BillOutcome::Add;
                    refund.recordUnits = refund.units;
                    refund.taken = -refund.units;
                    refund.settledReason = QStringLiteral("退款多于原支付，已按勾选计入");
                } else {
                    refund.outcome = BillOutcome::Ask;
                    refund.settledReason = QStringLiteral("退款 %1 比原支付 %2 还没退的 %3 多：要计入请勾选")
                                               .arg(yuan(-refund.units), yuan(paid), yuan(qMax<qint64>(0, paid - rows)));
                }
                continue;
            }
            rows -= refund.units;
            counted.append(r);
        }
        const qint64 target = qMin(paid, qMax(status, rows));
        qint64 left = qMax<qint64>(0, target - ledger.taken);   // what this import takes off
        if (payment) {
            payment->statusRefund = status;
            payment->paymentKey = key;
        }

        if (addedNow) {
            // The refunds are netted into the new record; the payment's own status takes the rest.
            const qint64 fromRefunds = left;
            for (const int r : std::as_const(counted)) {
                BillLine &refund = lines[r];
                refund.taken = qMin(-refund.units, left);
                left -= refund.taken;
                refund.outcome = BillOutcome::Netted;
                refund.settledReason = QStringLiteral("已从原支付中扣除");
            }
            payment->taken = left;
            payment->recordUnits = paid - fromRefunds;
            if (payment->recordUnits == 0) {
                payment->outcome = BillOutcome::Netted;
                payment->settledReason = QStringLiteral("已全额退款");
            } else if (fromRefunds > 0) {
                payment->settledReason = QStringLiteral("已扣除退款 %1").arg(yuan(fromRefunds));
            }
            continue;
        }

        // The ledger holds the payment's record: each new refund a negative record for what is not yet taken off.
        for (const int r : std::as_const(counted)) {
            BillLine &refund = lines[r];
            refund.taken = qMin(-refund.units, left);
            left -= refund.taken;
            if (refund.taken > 0) {
                refund.outcome = BillOutcome::Add;
                refund.recordUnits = -refund.taken;
                if (refund.taken < -refund.units)
                    refund.settledReason = QStringLiteral("其中 %1 之前已按原支付的状态扣除").arg(yuan(-refund.units - refund.taken));
            } else {
                refund.outcome = BillOutcome::Netted;
                refund.recordUnits = 0;
                refund.settledReason = QStringLiteral("账本里的原支付之前已扣除这笔退款");
            }
        }
        if (payment && left > 0) {
            // The payment's bill now reports a refund the ledger has not taken off.
            payment->outcome = BillOutcome::Add;
            payment->recordUnits = -left;
            payment->taken = left;
            payment->settledReason = QStringLiteral("账本里已有这笔；账单现在显示退款 %1，这次扣除 %2").arg(yuan(status), yuan(left));
        }
    }
}

bool BillPlan::remembered(const BillLine &line)
{
    if (line.inLedger || line.inOtherFile)
        return false;
    if (line.closedPayment)
        return true;
    return line.action != BillAction::Skip && (line.outcome == BillOutcome::Add || line.outcome == BillOutcome::Netted);
}

bool BillRule::matches(const BillLine &line) const
{
    const QString &text = field == RuleField::Item ? line.item : line.counterparty;
    return !pattern.isEmpty() && text.contains(pattern, Qt::CaseInsensitive);
}

QString BillRule::text() const
{
    return QStringLiteral("%1含“%2” → %3").arg(field, pattern, category);
}

void BillPlan::assignCategories(const QList<BillRule> &rules)
{
    const QList<BillRule> merchants = builtInMerchantRules();
    const auto place = [&](BillLine &line) {
        if (!line.chosenCategory.isEmpty()) {
            line.category = line.chosenCategory;
            line.origin = CategoryOrigin::Chosen;
            return;
        }
        if (line.action == BillAction::Refund) {
            // The record the ledger holds first: the user may have changed its category since.
            if (line.originalInLedger) {
                line.category = line.originalCategory;
                line.origin = CategoryOrigin::Original;
                return;
            }
            if (line.original >= 0 && !lines.at(line.original).category.isEmpty()) {
                line.category = lines.at(line.original).category;
                line.origin = CategoryOrigin::Original;
                return;
            }
        }
        // The newest rule first: it is the user's latest word. A rule with a built-in keyword
        // overrides that keyword, as it is tried first.
        for (auto rule = rules.crbegin(); rule != rules.crend(); ++rule) {
            if (rule->matches(line)) {
                line.category = rule->category;
                line.origin = CategoryOrigin::Rule;
                return;
            }
        }
        for (const BillRule &merchant : merchants) {
            if (merchant.matches(line)) {
                line.category = merchant.category;
                line.origin = CategoryOrigin::Merchant;
                return;
            }
        }
        if (!line.historyCategory.isEmpty()) {
            line.category = line.historyCategory;
            line.origin = CategoryOrigin::History;
            return;
        }
        line.category = builtInCategory(line);
        line.origin = CategoryOrigin::BuiltIn;
        if (line.category.isEmpty()) {
            line.category = fallbackCategory();
            line.origin = CategoryOrigin::Default;
        }
    };
    // Payments first, so that each refund can take its payment's category.
    for (BillLine &line : lines) {
        line.category.clear();
        if (line.action == BillAction::Payment)
            place(line);
    }
    for (BillLine &line : lines) {
        if (line.action == BillAction::Refund)
            place(line);
    }
}

QList<BillRecord> BillPlan::records() const
{
    QList<BillRecord> result;
    for (int i = 0; i < lines.size(); ++i) {
        const BillLine &line = lines.at(i);
        if (line.outcome != BillOutcome::Add)
            continue;
        result.append({i, line.item, QStringLiteral("1"), line.recordUnits, line.day, line.category, line.note()});
    }
    return result;
}

qint64 BillPlan::netUnits() const
{
    return netUnits(-1);
}

qint64 BillPlan::netUnits(int file) const
{
    qint64 sum = 0;
    for (const BillLine &line : lines) {
        if (line.outcome == BillOutcome::Add && (file < 0 || line.file == file))
            sum = checkedSum(sum, line.recordUnits);
    }
    return sum;
}

int BillPlan::count(BillOutcome outcome, int file) const
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const BillLine &line) {
        return line.outcome == outcome && (file < 0 || line.file == file);
    }));
}

QStringList ledgerCategoryList()
{
    return {QStringLiteral("食品费用"), QStringLiteral("衣物费用"), QStringLiteral("家具费用"), QStringLiteral("游玩费用"),
            QStringLiteral("交通费用"), QStringLiteral("通讯费用"), QStringLiteral("人情往来"), QStringLiteral("水电网费"),
            QStringLiteral("生活用品"), QStringLiteral("家用电器"), QStringLiteral("其他费用")};
}

QList<BillRule> builtInMerchantRules()
{
    // Keywords of the merchants a household pays most, tried in this order (the first that
    // matches decides): names of businesses in 交易对方, words of what was bought in 商品说明.
    // Negative ids tell them from the user's rules.
    struct Entry {
        const QString &field;
        const char16_t *pattern;
        const char16_t *category;
    };
    const QString &party = RuleField::Counterparty;
    const QString &item = RuleField::Item;
    static const Entry entries[] = {
        // Rent is the home's cost, never a gift to the landlord.
        {item, u"房租", u"水电网费"}, {party, u"房东", u"水电网费"}, {item, u"物业费", u"水电网费"},
        {item, u"话费", u"通讯费用"}, {item, u"手机充值", u"通讯费用"}, {item, u"流量", u"通讯费用"},
        {party, u"中国移动", u"通讯费用"}, {party, u"中国联通", u"通讯费用"}, {party, u"中国电信", u"通讯费用"},
        {party, u"移动", u"通讯费用"}, {party, u"联通", u"通讯费用"}, {party, u"电信", u"通讯费用"},
        {party, u"国家电网", u"水电网费"}, {party, u"国网", u"水电网费"}, {party, u"供电", u"水电网费"},
        {party, u"电力", u"水电网费"}, {party, u"水务", u"水电网费"}, {party, u"自来水", u"水电网费"},
        {party, u"燃气", u"水电网费"}, {party, u"宽带", u"水电网费"}, {party, u"物业", u"水电网费"},
        {item, u"电费", u"水电网费"}, {item, u"水费", u"水电网费"}, {item, u"燃气费", u"水电网费"}, {item, u"宽带", u"水电网费"},
        {party, u"滴滴", u"交通费用"}, {party, u"高德打车", u"交通费用"}, {party, u"曹操出行", u"交通费用"},
        {party, u"哈啰", u"交通费用"}, {party, u"地铁", u"交通费用"}, {party, u"轨道交通", u"交通费用"},
        {party, u"公交", u"交通费用"}, {party, u"一卡通", u"交通费用"}, {party, u"铁路", u"交通费用"},
        {party, u"12306", u"交通费用"}, {party, u"航空", u"交通费用"}, {party, u"中国石化", u"交通费用"},
        {party, u"中国石油", u"交通费用"}, {party, u"中石化", u"交通费用"}, {party, u"中石油", u"交通费用"},
        {item, u"中石化", u"交通费用"}, {item, u"中石油", u"交通费用"}, {item, u"加油", u"交通费用"},
        {party, u"高速", u"交通费用"}, {item, u"ETC", u"交通费用"}, {party, u"停车", u"交通费用"},
        {item, u"停车", u"交通费用"}, {party, u"充电", u"交通费用"}, {party, u"特来电", u"交通费用"},
        {item, u"地铁", u"交通费用"}, {item, u"METRO", u"交通费用"}, {item, u"机票", u"交通费用"},
        {item, u"火车票", u"交通费用"},
        {party, u"美团", u"食品费用"}, {party, u"饿了么", u"食品费用"}, {party, u"瑞幸", u"食品费用"},
        {party, u"luckin", u"食品费用"}, {party, u"肯德基", u"食品费用"}, {party, u"麦当劳", u"食品费用"},
        {party, u"星巴克", u"食品费用"}, {party, u"蜜雪冰城", u"食品费用"}, {party, u"喜茶", u"食品费用"},
        {party, u"霸王茶姬", u"食品费用"}, {party, u"必胜客", u"食品费用"}, {party, u"汉堡王", u"食品费用"},
        {party, u"餐饮", u"食品费用"}, {party, u"餐厅", u"食品费用"}, {party, u"饭店", u"食品费用"},
        {party, u"小吃", u"食品费用"}, {party, u"奶茶", u"食品费用"}, {party, u"面馆", u"食品费用"},
        {party, u"水果", u"食品费用"}, {party, u"果品", u"食品费用"}, {party, u"烘焙", u"食品费用"},
        {item, u"美团外卖", u"食品费用"}, {item, u"外卖", u"食品费用"},
        {party, u"盒马", u"生活用品"}, {party, u"永辉", u"生活用品"}, {party, u"大润发", u"生活用品"},
        {party, u"沃尔玛", u"生活用品"}, {party, u"山姆", u"生活用品"}, {party, u"家乐福", u"生活用品"},
        {party, u"物美", u"生活用品"}, {party, u"华润万家", u"生活用品"}, {party, u"超市", u"生活用品"},
        {party, u"便利店", u"生活用品"}, {party, u"罗森", u"生活用品"}, {party, u"全家", u"生活用品"},
        {party, u"7-11", u"生活用品"}, {item, u"超市", u"生活用品"}, {item, u"大润发", u"生活用品"},
        {party, u"药房", u"其他费用"}, {party, u"药店", u"其他费用"}, {party, u"大药房", u"其他费用"},
        {party, u"医院", u"其他费用"}, {party, u"诊所", u"其他费用"},
        {party, u"电影", u"游玩费用"}, {party, u"影城", u"游玩费用"}, {party, u"淘票票", u"游玩费用"},
        {party, u"猫眼", u"游玩费用"}, {item, u"电影票", u"游玩费用"}, {party, u"景区", u"游玩费用"},
    };
    QList<BillRule> rules;
    qint64 id = 0;
    for (const Entry &entry : entries)
        rules.append({--id, entry.field, QString::fromUtf16(entry.pattern), QString::fromUtf16(entry.category)});
    return rules;
}

QString fallbackCategory()
{
    return QStringLiteral("其他费用");
}

namespace {

// Words of what is bought under each JD classification, to tell which one of several a row means.
const QHash<QString, QStringList> &classWords()
{
    static const QHash<QString, QStringList> words = {
        {QStringLiteral("食品酒饮"), {QStringLiteral("食"), QStringLiteral("饮"), QStringLiteral("酒"), QStringLiteral("茶"),
                                  QStringLiteral("奶"), QStringLiteral("米"), QStringLiteral("面"), QStringLiteral("油"),
                                  QStringLiteral("果"), QStringLiteral("咖啡"), QStringLiteral("饼"), QStringLiteral("糖")}},
        {QStringLiteral("服饰内衣"), {QStringLiteral("衣"), QStringLiteral("裤"), QStringLiteral("袜"), QStringLiteral("裙"),
                                  QStringLiteral("衫"), QStringLiteral("帽"), QStringLiteral("鞋"), QStringLiteral("外套"),
                                  QStringLiteral("夹克"), QStringLiteral("文胸")}},
        {QStringLiteral("运动户外"), {QStringLiteral("运动"), QStringLiteral("户外"), QStringLiteral("跑"), QStringLiteral("泳"),
                                  QStringLiteral("球"), QStringLiteral("骑行"), QStringLiteral("登山"), QStringLiteral("帐篷"),
                                  QStringLiteral("瑜伽"), QStringLiteral("软壳")}},
        {QStringLiteral("日用百货"), {QStringLiteral("纸"), QStringLiteral("洗"), QStringLiteral("清洁"), QStringLiteral("牙"),
                                  QStringLiteral("毛巾"), QStringLiteral("收纳"), QStringLiteral("湿巾")}},
        {QStringLiteral("数码电器"), {QStringLiteral("手机"), QStringLiteral("耳机"), QStringLiteral("充电"), QStringLiteral("数据线"),
                                  QStringLiteral("键盘"), QStringLiteral("鼠标"), QStringLiteral("电脑"), QStringLiteral("电器")}},
        {QStringLiteral("家居家装"), {QStringLiteral("灯"), QStringLiteral("床"), QStringLiteral("枕"), QStringLiteral("柜"),
                                  QStringLiteral("桌"), QStringLiteral("椅"), QStringLiteral("窗帘")}},
    };
    return words;
}

} // namespace

QString builtInCategory(const BillLine &line)
{
    // The wallets' and JD's own classifications; each export's word for it, one entry each.
    static const QHash<QString, QString> table = {
        {QStringLiteral("餐饮美食"), QStringLiteral("食品费用")},
        {QStringLiteral("食品酒饮"), QStringLiteral("食品费用")},
        {QStringLiteral("交通出行"), QStringLiteral("交通费用")},
        {QStringLiteral("爱车养车"), QStringLiteral("交通费用")},
        {QStringLiteral("日用百货"), QStringLiteral("生活用品")},
        {QStringLiteral("美容美发"), QStringLiteral("生活用品")},
        {QStringLiteral("母婴亲子"), QStringLiteral("生活用品")},
        {QStringLiteral("宠物"), QStringLiteral("生活用品")},
        {QStringLiteral("生活服务"), QStringLiteral("生活用品")},
        {QStringLiteral("收发快递"), QStringLiteral("生活用品")},
        {QStringLiteral("服饰装扮"), QStringLiteral("衣物费用")},
        {QStringLiteral("服饰内衣"), QStringLiteral("衣物费用")},
        {QStringLiteral("休闲娱乐"), QStringLiteral("游玩费用")},
        {QStringLiteral("文化休闲"), QStringLiteral("游玩费用")},
        {QStringLiteral("运动户外"), QStringLiteral("游玩费用")},
        {QStringLiteral("酒店旅游"), QStringLiteral("游玩费用")},
        {QStringLiteral("充值缴费"), QStringLiteral("水电网费")},
        {QStringLiteral("住房物业"), QStringLiteral("水电网费")},
        {QStringLiteral("通讯物流"), QStringLiteral("通讯费用")},
        {QStringLiteral("家居家装"), QStringLiteral("家具费用")},
        {QStringLiteral("数码电器"), QStringLiteral("家用电器")},
        {QStringLiteral("电脑办公"), QStringLiteral("家用电器")},
        {QStringLiteral("医疗健康"), QStringLiteral("其他费用")},
        {QStringLiteral("教育培训"), QStringLiteral("其他费用")},
        {QStringLiteral("保险"), QStringLiteral("其他费用")},
        {QStringLiteral("互助保障"), QStringLiteral("其他费用")},
        {QStringLiteral("投资理财"), QStringLiteral("其他费用")},
        {QStringLiteral("信用借还"), QStringLiteral("其他费用")},
        {QStringLiteral("亲友代付"), QStringLiteral("人情往来")},
        {QStringLiteral("转账红包"), QStringLiteral("人情往来")},
        {QStringLiteral("公益捐赠"), QStringLiteral("人情往来")},
        // WeChat's 交易类型
        {QStringLiteral("转账"), QStringLiteral("人情往来")},
        {QStringLiteral("微信红包"), QStringLiteral("人情往来")},
        {QStringLiteral("群收款"), QStringLiteral("人情往来")},
        {QStringLiteral("亲属卡交易"), QStringLiteral("人情往来")},
        {QStringLiteral("赞赏码"), QStringLiteral("人情往来")},
        {QStringLiteral("分分捐"), QStringLiteral("人情往来")},
    };
    const QStringList classes = line.billKind.split(u' ', Qt::SkipEmptyParts);
    if (classes.size() <= 1)
        return table.value(line.billKind.trimmed());
    // JD writes several in one cell ("食品酒饮 服饰内衣"): the one the item speaks of, else none.
    QString found;
    for (const QString &name : classes) {
        const QStringList words = classWords().value(name);
        if (std::any_of(words.begin(), words.end(), [&](const QString &word) { return line.item.contains(word); })) {
            if (!found.isEmpty() && found != table.value(name))
                return QString();   // the item speaks of two: still unclear
            found = table.value(name);
        }
    }
    return found;
}
