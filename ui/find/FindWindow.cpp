/*
 * Reads the criteria from the window, checks them field by field, and has FindSearch count and
 * then list the matching records in the ledger's grid, writing the count and total on the result
 * line. The criteria of the last good find are kept in m_shown. When the ledger changes within
 * their days, the count runs again on a worker through m_recounting. m_finds stamps each count so
 * that a late one for an earlier find is dropped, and m_recountWanted queues one more count when a
 * change arrives mid-count.
 */
#include "ui/find/FindWindow.h"
#include "ui_FindWindow.h"
#include "ui/common/AwayLine.h"

#include "ui/common/Boxes.h"
#include "ui/common/Lists.h"
#include "ledger/Money.h"
#include "ui/common/TypedValues.h"
#include "ledger/ExpenseRecord.h"
#include "store/find/FindSearch.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>
#include <QShowEvent>

namespace Notices {
inline const QString DaysReversed = QStringLiteral("起始日期晚于结束日期，请改正后再查找。");
inline const QString AmountsReversed = QStringLiteral("最低金额大于最高金额，请改正后再查找。");
// The box takes no more: a longer text would be too long a pattern for the store.
QString textTooLong(int most)
{
    return QStringLiteral("查找的文字太长：最多 %1 个字，多出的部分没有放进来。请只写其中的一段。").arg(most);
}
}

FindWindow::FindWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent, Qt::Window), ui(new Ui::FindWindow), m_ledger(ledger)
{
    ui->setupUi(this);
    // A family ledger's server away: what the window shows may be old.
    ui->layFind->addWidget(new AwayLine(m_ledger, this), ui->layFind->rowCount(), 0, 1, ui->layFind->columnCount());
    // The fixed list at first; refreshCategories adds the ledger's own categories when the window
    // is shown.
    offerCategories(categoryList());
    // Every notice starts hidden, since say hides a label whose text is empty.
    for (QLabel *notice : {ui->lblDateNotice, ui->lblTextNotice, ui->lblLowNotice, ui->lblHighNotice})
        say(notice, QString());
    connect(ui->edtText, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Reaching maxLength is taken as text cut off, so the notice also shows when exactly that
        // many characters were typed.
        const int most = ui->edtText->maxLength();
        say(ui->lblTextNotice, text.size() >= most ? Notices::textTooLong(most) : QString());
    });
    // Any edit to the ledger goes to follow, which decides whether the shown count is affected.
    connect(&m_ledger, &LedgerDocument::changed, this,
            [this](const LedgerChange &change) { runAction([this, change] { follow(change); }); });
    connect(&m_recounting, &QFutureWatcher<Recount>::finished, this, [this] { runAction([this] { summaryRead(); }); });
    ui->chkFrom->setFocus();

    // An end left open shows no day to change.
    connect(ui->chkFrom, &QCheckBox::toggled, ui->dtpFrom, &QWidget::setEnabled);
    connect(ui->chkTo, &QCheckBox::toggled, ui->dtpTo, &QWidget::setEnabled);
    // The pickers are set to this month and both ends are then unchecked. The first find covers
    // all days, while a checked end already offers this month.
    btnThisMonthClick();
    btnAllDaysClick();
    connectAction(ui->btnFind, &QPushButton::clicked, this, &FindWindow::btnFindClick);
    connectAction(ui->btnThisMonth, &QPushButton::clicked, this, &FindWindow::btnThisMonthClick);
    connectAction(ui->btnLastMonth, &QPushButton::clicked, this, &FindWindow::btnLastMonthClick);
    connectAction(ui->btnThisYear, &QPushButton::clicked, this, &FindWindow::btnThisYearClick);
    connectAction(ui->btnLastYear, &QPushButton::clicked, this, &FindWindow::btnLastYearClick);
    connectAction(ui->btnAllDays, &QPushButton::clicked, this, &FindWindow::btnAllDaysClick);
}

FindWindow::~FindWindow()
{
    // The recount runs in the worker pool and reports to this window, so the window waits for it
    // before going away.
    m_recounting.waitForFinished();
    delete ui;
}

void FindWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refreshWhenShown(this, m_ledger, [this] { refreshCategories(); });
}

void FindWindow::refreshCategories()
{
    // The fixed list first, then whatever else the ledger holds; the choice stays.
    const QVariant chosen = ui->cbbCategory->currentData();
    QStringList offered = categoryList();
    for (const QString &category : FindSearch::categories(m_ledger)) {
        if (!category.isEmpty() && !offered.contains(category))
            offered.append(category);
    }
    // A chosen category the ledger no longer holds stays in the list, so the selection does not
    // fall back to 全部.
    if (!chosen.isNull() && !offered.contains(chosen.toString()))
        offered.append(chosen.toString());
    offerCategories(offered);
    // A null choice means 全部 at index 0; otherwise the item is found again by its data.
    ui->cbbCategory->setCurrentIndex(chosen.isNull() ? 0 : ui->cbbCategory->findData(chosen));
}

void FindWindow::offerCategories(const QStringList &categories)
{
    ui->cbbCategory->clear();
    // "全部" carries no value, so a category that happens to be called so stays a category.
    ui->cbbCategory->addItem(QStringLiteral("全部"));
    for (const QString &category : categories)
        ui->cbbCategory->addItem(category, category);
}

void FindWindow::setDays(const Period &period)
{
    ui->dtpFrom->setDate(period.from);
    ui->dtpTo->setDate(period.to);
    ui->chkFrom->setChecked(true);
    ui->chkTo->setChecked(true);
}

void FindWindow::btnThisMonthClick()
{
    setDays(presetPeriod(PeriodPreset::ThisMonth));
}

void FindWindow::btnLastMonthClick()
{
    setDays(presetPeriod(PeriodPreset::LastMonth));
}

void FindWindow::btnThisYearClick()
{
    setDays(presetPeriod(PeriodPreset::ThisYear));
}

void FindWindow::btnLastYearClick()
{
    setDays(presetPeriod(PeriodPreset::LastYear));
}

void FindWindow::btnAllDaysClick()
{
    ui->chkFrom->setChecked(false);
    ui->chkTo->setChecked(false);
}

void FindWindow::say(QLabel *notice, const QString &text)
{
    notice->setText(text);
    notice->setVisible(!text.isEmpty());
}

bool FindWindow::readCriteria(FindCriteria &criteria)
{
    // An unchecked end leaves its bound unset, so that side is open.
    if (ui->chkFrom->isChecked())
        criteria.fromDay = ui->dtpFrom->date();
    if (ui->chkTo->isChecked())
        criteria.toDay = ui->dtpTo->date();
    const QVariant category = ui->cbbCategory->currentData();
    if (!category.isNull())
        criteria.category = category.toString();
    criteria.text = ui->edtText->text().trimmed();

    // Empty means no bound and counts as right; otherwise the typed amount is parsed and turned
    // into units, and the result is false when it is not a number.
    auto units = [](const QString &typed, std::optional<qint64> &bound) {
        if (typed.trimmed().isEmpty())
            return true;
        const std::optional<double> amount = parseEnteredAmount(typed);
        if (amount)
            bound = amountUnits(*amount);
        return amount.has_value();
    };
    // Days are only reversed when both ends are set.
    const bool daysRight = !(criteria.fromDay && criteria.toDay && *criteria.fromDay > *criteria.toDay);
    const bool lowRight = units(ui->edtLow->text(), criteria.lowUnits);
    const bool highRight = units(ui->edtHigh->text(), criteria.highUnits);
    // Order is judged only when both amounts parsed and both are set, so a bad number is reported
    // once, as not a number.
    const bool amountsInOrder =
        !(lowRight && highRight && criteria.lowUnits && criteria.highUnits && *criteria.lowUnits > *criteria.highUnits);

    say(ui->lblDateNotice, daysRight ? QString() : Notices::DaysReversed);
    say(ui->lblLowNotice, lowRight ? QString() : Notices::AmountNotNumber);
    // The high box's one label says "not a number" before "reversed".
    say(ui->lblHighNotice, !highRight ? Notices::AmountNotNumber
                           : !amountsInOrder ? Notices::AmountsReversed : QString());
    // The first wrong field takes the focus, ready to be mended.
    if (!daysRight)
        ui->dtpFrom->setFocus();
    else if (!lowRight)
        ui->edtLow->setFocus();
    else if (!highRight || !amountsInOrder)
        ui->edtHigh->setFocus();
    return daysRight && lowRight && highRight && amountsInOrder;
}

void FindWindow::btnFindClick()
{
    ui->lblSummary->clear();
    // Reset before checking, so a count still running for the previous find no longer matches
    // m_finds, and changes are not followed until a good find.
    m_shown.reset();
    ++m_finds;
    FindCriteria criteria;
    if (!readCriteria(criteria)) {
        // Nothing is listed for criteria that are wrong, not even the last list.
        m_ledger.clearList();
        return;
    }
    m_ledger.clearList();
    // Counted with the criteria as typed; narrowTo then adjusts them from this summary before the
    // list is read.
    const FindSummary summary = FindSearch::summarize(m_ledger, criteria);
    m_shown = criteria;
    // A recount queued by changes during the previous find is dropped along with it.
    m_recountWanted = false;
    criteria.narrowTo(summary);
    FindSearch::list(m_ledger, criteria);
    showSummary(summary);
}

void FindWindow::showSummary(const FindSummary &summary)
{
    ui->lblSummary->setText(QStringLiteral("共 %1 条，合计 %2").arg(QLocale().toString(summary.count),
                                                                  moneyText(summary.total)));
}

void FindWindow::follow(const LedgerChange &change)
{
    if (!m_shown)
        return;
    // An open end is passed to touches as a null QDate.
    const QDate from = m_shown->fromDay.value_or(QDate());
    const QDate to = m_shown->toDay.value_or(QDate());
    if (!change.touches(from, to))
        return;
    // Only one count runs at a time; a change meanwhile marks one more to follow.
    if (m_recounting.isRunning()) {
        m_recountWanted = true;   // counted again once the count under way is in
        return;
    }
    const WorkerLedger ledger(m_ledger);
    // The worker gets copies of the criteria and the find number, and a StoreError is carried back
    // in the Recount instead of being thrown on the worker.
    m_recounting.setFuture(QtConcurrent::run(ledgerWorkers(), [ledger, criteria = *m_shown, find = m_finds] {
        Recount recount;
        recount.find = find;
        try {
            recount.summary = FindSearch::summarize(ledger, criteria);
        } catch (const StoreError &failure) {
            recount.failure = failure;
        }
        return recount;
    }));
}

void FindWindow::summaryRead()
{
    const Recount recount = m_recounting.result();
    // This result may predate changes that came meanwhile, so it is dropped and a count is started
    // again with a change that spans all days.
    if (m_recountWanted) {
        m_recountWanted = false;
        LedgerChange again;
        again.allDays = true;
        follow(again);
        return;
    }
    if (!m_shown || recount.find != m_finds)
        return;   // a new find (or wrong criteria) since: its own line stands
    // Rethrown here, on the window's thread, inside the runAction that called summaryRead.
    if (recount.failure)
        throw *recount.failure;
    showSummary(recount.summary);
    emit summaryRefreshed();
}
