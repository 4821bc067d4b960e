#include "store/bills/BillPlan.h"

#include <QHash>
#include <algorithm>

namespace {

bool containsAny(const QString &text, std::initializer_list<const char16_t *> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char16_t *word) { return text.contains(QStringView(word)); });
}

// Money moved between the user's own pockets: funds, wallet balances, card repayments, top-ups of the wallet.
bool isNeutral(const BillRow &row, bool bank)
{
    if (bank)
        return containsAny(row.kind + u' ' + row.counterparty + u' ' + row.goods,
                           {u"还款", u"ATM", u"取款", u"理财", u"基金", u"赎回", u"证券", u"转存", u"零钱通", u"余额宝"});
    if (row.kind == u"投资理财" || row.kind == u"信用借还")
        return true;
    return containsAny(row.kind, {u"零钱提现", u"零钱充值", u"零钱通", u"理财通", u"信用卡还款", u"余额宝"})
        || containsAny(row.goods, {u"余额宝-", u"信用卡还款", u"理财通"})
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

void classifyRow(BillLayout layout, const BillRow &row, BillLine *line)
{
    const auto skip = [line](const QString &reason) {
        line->action = BillAction::Skip;
        line->reason = reason;
    };
    line->units = row.units;
    if (isRefundRow(layout, row)) {
        if (layout == BillLayout::JdFinance)
            return skip(QStringLiteral("京东金融已从原支付金额中扣除退款"));
        if (isFailed(row.status) && !row.status.contains(u"退款成功"))
            return skip(QStringLiteral("退款未成功：%1").arg(row.status));
        line->action = BillAction::Refund;
        line->units = -row.units;
        // An Alipay refund carries its payment's order number before "_".
        line->refundKey = row.orderNo.section(u'_', 0, 0);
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
        return skip(QStringLiteral("理财、充值提现或还款，不是消费（%1）").arg(row.kind.isEmpty() ? row.goods : row.kind));
    if (isBankLayout(layout)) {
        line->action = BillAction::Payment;
        return;
    }
    if (isFailed(row.status))
        return skip(QStringLiteral("交易关闭或失败（%1）").arg(row.status));
    if (!isPaid(row.status))
        return skip(QStringLiteral("状态“%1”不表示钱已付出").arg(row.status));
    line->action = BillAction::Payment;
    if (!row.amountIsNet)
        line->ownRefund = row.fullyRefunded ? row.units : qMin(row.refundedUnits, row.units);
}

bool isWallet(const BillLine &line)
{
    return !line.bank;
}

} // namespace

QString BillLine::key() const
{
    return orderNo;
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
            line.bank = isBankLayout(file.layout);
            line.day = row.time.date();
            line.counterparty = row.counterparty;
            line.item = row.goods.isEmpty() ? row.counterparty : row.goods;
            if (line.item.isEmpty())
                line.item = row.kind;
            line.billKind = row.kind;
            line.orderNo = row.orderNo;
            if (line.bank && line.orderNo.isEmpty())   // banks number nothing: what the row says stands in
                line.orderNo = row.kind + u'|' + row.counterparty + u'|' + row.goods;
            classifyRow(file.layout, row, &line);
            plan.lines.append(line);
        }
    }

    // Each refund finds its payment among the rows of the same source: the same order
    // number, paid no later, no smaller; the same counterparty first, as anonymised
    // exports repeat order numbers.
    QHash<QString, QList<int>> payments;   // source|order -> lines that paid (or tried to)
    for (int i = 0; i < plan.lines.size(); ++i) {
        const BillLine &line = plan.lines.at(i);
        const BillRow &row = plan.files.at(line.file).rows.at(line.row);
        if (line.action != BillAction::Refund && row.direction == u"支出" && !line.orderNo.isEmpty()) {
            payments[line.source + u'|' + line.orderNo].append(i);
            if (!row.merchantOrderNo.isEmpty() && plan.files.at(line.file).layout == BillLayout::WeChat)
                payments[line.source + QStringLiteral("|m|") + row.merchantOrderNo].append(i);
        }
    }
    for (BillLine &refund : plan.lines) {
        if (refund.action != BillAction::Refund || refund.refundKey.isEmpty())
            continue;
        const BillRow &refundRow = plan.files.at(refund.file).rows.at(refund.row);
        QList<int> candidates = payments.value(refund.source + u'|' + refund.refundKey);
        if (candidates.isEmpty() && !refundRow.merchantOrderNo.isEmpty())
            candidates = payments.value(refund.source + QStringLiteral("|m|") + refundRow.merchantOrderNo);
        int best = -1;
        for (const int candidate : candidates) {
            const BillLine &payment = plan.lines.at(candidate);
            const BillRow &paymentRow = plan.files.at(payment.file).rows.at(payment.row);
            if (paymentRow.time > refundRow.time || payment.units < -refund.units)
                continue;
            const bool sameParty = payment.counterparty == refund.counterparty;
            const bool bestSameParty = best >= 0 && plan.lines.at(best).counterparty == refund.counterparty;
            if (best < 0 || (sameParty && !bestSameParty))
                best = candidate;
        }
        refund.original = best;
    }
    return plan;
}

void BillPlan::markDuplicates(const std::function<int(const BillLine &)> &countInLedger)
{
    QHash<QString, int> ledgerCounts;
    QHash<QString, int> taken;             // occurrences of a key that earlier files bring
    QHash<QString, int> seenInFile;
    int file = -1;
    for (BillLine &line : lines) {
        line.inLedger = false;
        line.inOtherFile = false;
        if (line.action == BillAction::Skip)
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
        if (occurrence < *known) {
            line.inLedger = true;
        } else if (occurrence < taken.value(key)) {
            line.inOtherFile = true;
        } else {
            taken[key] = occurrence + 1;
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
        } else {
            line.outcome = BillOutcome::Add;
            line.recordUnits = line.units;
        }
    }
    // Then refunds: netted into a payment this import adds, else a negative record of their own.
    QList<qint64> refunded(lines.size(), 0);
    QList<bool> hasRefundRow(lines.size(), false);
    for (BillLine &refund : lines) {
        if (refund.action != BillAction::Refund || refund.original < 0)
            continue;
        const BillLine &payment = lines.at(refund.original);
        hasRefundRow[refund.original] = true;
        if (refund.outcome != BillOutcome::Add)
            continue;
        if (payment.action == BillAction::Skip) {
            refund.outcome = BillOutcome::Skipped;
            refund.settledReason = QStringLiteral("原支付未计入（%1），退款也不计入").arg(payment.reason);
        } else if (payment.outcome == BillOutcome::Add) {
            if (refunded.at(refund.original) - refund.units > payment.units) {
                refund.outcome = BillOutcome::Skipped;
                refund.settledReason = QStringLiteral("退款合计超过原支付金额，这笔退款不再计入");
            } else {
                refunded[refund.original] -= refund.units;
                refund.outcome = BillOutcome::Netted;
                refund.recordUnits = 0;
                refund.settledReason = QStringLiteral("已从原支付中扣除");
            }
        }
        // An original the ledger holds (or a paired bank row) leaves the refund a record of its own.
    }
    for (int i = 0; i < lines.size(); ++i) {
        BillLine &payment = lines[i];
        if (payment.action != BillAction::Payment || payment.outcome != BillOutcome::Add)
            continue;
        payment.recordUnits = payment.units - (hasRefundRow.at(i) ? refunded.at(i) : payment.ownRefund);
        if (payment.recordUnits == 0) {
            payment.outcome = BillOutcome::Netted;
            payment.settledReason = QStringLiteral("已全额退款");
        } else if (refunded.at(i) > 0 || (!hasRefundRow.at(i) && payment.ownRefund > 0)) {
            payment.settledReason = QStringLiteral("已扣除退款");
        }
    }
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
        // The newest rule first: it is the user's latest word.
        for (auto rule = rules.crbegin(); rule != rules.crend(); ++rule) {
            if (rule->matches(line)) {
                line.category = rule->category;
                line.origin = CategoryOrigin::Rule;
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
            sum += line.recordUnits;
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
    return {};
}

QString fallbackCategory()
{
    return QStringLiteral("其他费用");
}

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
    // JD writes several classifications in one cell ("服饰内衣 运动户外"): the first decides.
    return table.value(line.billKind.section(u' ', 0, 0));
}
