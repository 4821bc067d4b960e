/*
 * Records the due occurrences of self-recording templates at start-up, and builds the texts that
 * describe a batch of occurrences. recordAutomaticRecurring asks the agenda for today's plan and
 * picks what to record. It takes the recent ones without a question and adds the older ones only
 * on a yes; under a clock flagged as ahead, it records nothing without a yes. It then records
 * through the agenda and sums up in a notice. recordAllQuestion builds the question asked before a
 * key records every due one from the same span text.
 */
#include "ui/recurring/AutomaticRecording.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/recurring/RecurringAgenda.h"
#include "ui/common/Boxes.h"

#include <QApplication>

namespace {

// Amounts are held as whole units scaled by AmountScale; dividing gives the money value, so a
// value of 3 × AmountScale prints as 3.
QString units(qint64 value)
{
    return moneyText(double(value) / AmountScale);
}

// One line per occurrence in the notice: its day, its item and its amount.
QString described(const Occurrence &occurrence)
{
    return QStringLiteral("%1 %2 %3").arg(ledgerDateText(occurrence.day), occurrence.recurring.item,
                                         units(occurrence.recurring.units));
}

// An empty list sums to 0.
qint64 sumOf(const QList<Occurrence> &occurrences)
{
    qint64 sum = 0;
    for (const Occurrence &each : occurrences)
        sum += each.recurring.units;
    return sum;
}

// "2026-12-01 至 2031-06-01，合计 ¥137,500.00" (the list in day order).
QString spanOf(const QList<Occurrence> &occurrences)
{
    // Reads constFirst without a check, so the list must not be empty; every caller in these files
    // checks for that first.
    const QString days = occurrences.size() == 1
        ? ledgerDateText(occurrences.constFirst().day)
        : QStringLiteral("%1 至 %2").arg(ledgerDateText(occurrences.constFirst().day),
                                        ledgerDateText(occurrences.constLast().day));
    return QStringLiteral("%1，合计 %2").arg(days, units(sumOf(occurrences)));
}

// The first few, one a line, and how many more: a box that always fits the screen.
QString firstFew(const QList<Occurrence> &occurrences)
{
    // Eight occurrences give five lines plus one line for the other 3; mid() on a list of three
    // returns all three.
    constexpr int shown = 5;
    QStringList lines;
    for (const Occurrence &each : occurrences.mid(0, shown))
        lines.append(described(each));
    if (occurrences.size() > shown)
        lines.append(QStringLiteral("……另有 %1 笔").arg(occurrences.size() - shown));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Callers pass only a non-empty list, because spanOf reads its first entry.
QString recordAllQuestion(const QList<Occurrence> &due)
{
    return QStringLiteral("记入全部 %1 笔到期的定期消费？\n%2，各记在到期那天。").arg(due.size()).arg(spanOf(due));
}

void recordAutomaticRecurring(RecurringAgenda &agenda)
{
    // Today is read once, so the plan and every text built from it use the same day.
    const QDate today = Clock::today();
    const AutomaticPlan plan = agenda.automaticPlan(today);
    const QString where = QStringLiteral("它们留在“每天记帐 → 定期消费”里，可以以后记入或跳过。");
    // Stays empty on every path that returns early; only the paths that reach the record step fill
    // it.
    QList<Occurrence> chosen;
    if (plan.clockAhead) {
        // A clock far past the ledger's newest record may be wrong: what it makes due is recorded only when the user agrees.
        chosen = RecurringAgenda::inDayOrder(plan.older + plan.recent);
        if (chosen.isEmpty())
            return;
        // The third number is the gap in days from the newest record to today: a newest record 50
        // days before today gives 50.
        if (!confirm(QStringLiteral("电脑的日期是 %1，比账本里最新的一笔记录（%2）晚了 %3 天；如果日期不对，请先改正电脑的日期。\n\n"
                                    "现在自动记入 %4 笔定期消费吗？\n%5\n\n选“否”什么也不记，%6")
                         .arg(ledgerDateText(today), ledgerDateText(plan.newestRecord))
                         .arg(plan.newestRecord.daysTo(today))
                         .arg(chosen.size())
                         .arg(spanOf(chosen), where),
                     QApplication::applicationName(), QApplication::activeWindow()))
            return;
    } else {
        // Without a flagged clock, the recent ones are recorded with no question. The older ones
        // are added only on a yes; a no leaves just the recent ones.
        chosen = plan.recent;
        if (!plan.older.isEmpty()
            && confirm(QStringLiteral("有 %1 笔自动记入的定期消费到期已超过 %2 天：\n%3\n\n也把它们各记在到期那天吗？"
                                      "选“否”只记入最近 %2 天内到期的，%4")
                           .arg(plan.older.size())
                           .arg(RecurringStore::AutomaticReach)
                           .arg(spanOf(plan.older), where),
                       QApplication::applicationName(), QApplication::activeWindow()))
            chosen = RecurringAgenda::inDayOrder(plan.older + plan.recent);
    }
    // With nothing recent and the older ones declined, nothing is written and no notice appears.
    if (chosen.isEmpty())
        return;
    // The agenda returns only what it actually recorded, which can be fewer than were chosen; the
    // notice counts only those.
    const QList<Occurrence> recorded = agenda.record(chosen);
    // When every chosen occurrence was already recorded or skipped elsewhere, no notice is shown.
    if (recorded.isEmpty())
        return;
    showNotice(QStringLiteral("已自动记入 %1 笔定期消费，%2：\n%3\n可在“每天记帐 → 定期消费”中修改或关闭自动记入。")
                   .arg(recorded.size())
                   .arg(spanOf(recorded), firstFew(recorded)));
}
