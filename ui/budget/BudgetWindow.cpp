#include "ui/budget/BudgetWindow.h"
#include "ui_BudgetWindow.h"
#include "ui/common/AwayLine.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/api/StoreError.h"
#include "ui/budget/BudgetLine.h"
#include "ui/common/Boxes.h"

#include <QHeaderView>
#include <QScopeGuard>
#include <QProgressBar>
#include <QStyledItemDelegate>

#include <functional>


namespace {

QString units(qint64 value)
{
    return moneyText(double(value) / AmountScale);
}

// An amount typed into a budget cell: empty means none (-1).
qint64 typedBudget(const QString &text)
{
    const QString typed = text.trimmed().remove(QLatin1Char(',')).remove(QChar(0xA5));
    if (typed.isEmpty())
        return -1;
    const std::optional<double> amount = parseAmount(typed);
    if (!amount || *amount < 0)
        throw StoreError(QStringLiteral("预算必须是不小于 0 的数字（例如 1500 或 300.5），留空表示不设预算。"));
    return amountUnits(*amount);
}

QTableWidgetItem *shown(const QString &text, bool editable = false, Qt::Alignment align = Qt::AlignRight)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Tells when a cell's editor opens (a view says so only to itself).
class CellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::function<void()> opened;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (opened)
            opened();
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
};

} // namespace

QString budgetLevelColour(BudgetState::Level level)
{
    switch (level) {
    case BudgetState::Level::Green:
        return QStringLiteral("#2e7d32");
    case BudgetState::Level::Amber:
        return QStringLiteral("#e69500");
    case BudgetState::Level::Red:
        return QStringLiteral("#c62828");
    case BudgetState::Level::None:
        break;
    }
    return QString();
}

BudgetWindow::BudgetWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::BudgetWindow), m_ledger(ledger), m_store(ledger), m_month(monthFirstDay(Clock::today()))
{
    ui->setupUi(this);
    // A family ledger's server away: what the window shows may be old.
    ui->windowLayout->insertWidget(0, new AwayLine(m_ledger, this));
    ui->budgetTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->budgetTable->horizontalHeader()->setSectionResizeMode(BarColumn, QHeaderView::Stretch);
    ui->budgetTable->verticalHeader()->hide();
    ui->previousButton->setShortcut(QKeySequence(Qt::Key_PageUp));
    ui->nextButton->setShortcut(QKeySequence(Qt::Key_PageDown));
    connectAction(ui->previousButton, &QPushButton::clicked, this, &BudgetWindow::previousMonth);
    connectAction(ui->nextButton, &QPushButton::clicked, this, &BudgetWindow::nextMonth);
    connectAction(ui->thisMonthButton, &QPushButton::clicked, this, &BudgetWindow::thisMonth);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->budgetTable, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem *item) { runAction([this, item] { cellEdited(item->row(), item->column()); }); });
    connect(ui->budgetTable, &QTableWidget::cellClicked, this, [this](int row, int column) {
        runAction([this, row, column] { editCell(row, column); });
    });
    // Re-read when the ledger changed (the totals are current by then, or on a server
    // ledger say so when their read for it lands) or they finished building.
    connect(&m_ledger, &LedgerDocument::changed, this, [this] {
        if (!m_ledger.monthTotals().isCatchingUp())
            refreshSoon();
    });
    connect(&m_ledger.monthTotals(), &MonthTotals::ready, this, &BudgetWindow::refreshSoon);
    connect(&m_settingsRead, &QFutureWatcher<BudgetStore::Settings>::finished, this,
            [this] { runAction([this] { settingsRead(); }); });
    auto *cells = new CellDelegate(ui->budgetTable);
    cells->opened = [this] { m_editing = true; };
    ui->budgetTable->setItemDelegate(cells);
    connect(cells, &QAbstractItemDelegate::closeEditor, this, [this] {
        m_editing = false;
        if (m_refreshAfterEdit)
            QMetaObject::invokeMethod(this, [this] { runAction([this] { refresh(); }); }, Qt::QueuedConnection);
    });
    // A budget set elsewhere in this program (the window's own edits refresh themselves too).
    connect(&BudgetStore::notifier(), &BudgetNotifier::changed, this, &BudgetWindow::refreshSoon);
    // Another program's commits to a file reach no notice of this one: while shown,
    // the window looks (one pragma) every few seconds and whenever it is activated;
    // a change found rebuilds the totals, whose ready() refreshes it. A server's
    // notices say every member's change through the document: nothing to look for.
    m_foreignPoll.setInterval(ForeignPollInterval);
    connect(&m_foreignPoll, &QTimer::timeout, this, &BudgetWindow::pollForeignChange);
}

void BudgetWindow::pollForeignChange()
{
    // Quietly: a file that is busy or gone now is said by the next refresh or write.
    try {
        m_ledger.monthTotals().checkForeignChange();
    } catch (const std::exception &) {
    }
}

void BudgetWindow::hideEvent(QHideEvent *event)
{
    m_foreignPoll.stop();
    QDialog::hideEvent(event);
}

void BudgetWindow::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_ledger.onServer())
        pollForeignChange();
}

BudgetWindow::~BudgetWindow()
{
    delete ui;
}

void BudgetWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_ledger.onServer())
        m_foreignPoll.start();
    refreshWhenShown(this, m_ledger, [this] { refresh(); });
}

void BudgetWindow::showMonth(const QDate &month)
{
    m_month = monthFirstDay(month);
    refresh();
}

void BudgetWindow::previousMonth()
{
    showMonth(m_month.addMonths(-1));
}

void BudgetWindow::nextMonth()
{
    showMonth(m_month.addMonths(1));
}

void BudgetWindow::thisMonth()
{
    showMonth(Clock::today());
}

void BudgetWindow::refreshSoon()
{
    // Several reasons in one turn (a write, its change, the totals' read) refresh once.
    if (!isVisible() || m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_refreshQueued)
            runAction([this] { refresh(); });
    }, Qt::QueuedConnection);
}

void BudgetWindow::refresh()
{
    m_refreshQueued = false;
    // A refill would drop what is being typed: the edit's own refresh comes after it.
    if (m_editing) {
        m_refreshAfterEdit = true;
        return;
    }
    // A server ledger's reads let events in meanwhile: a refresh they ask for comes after this one.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    const auto done = qScopeGuard([this] {
        m_refreshing = false;
        if (std::exchange(m_refreshAgain, false))
            refreshSoon();
    });
    m_refreshAfterEdit = false;
    const bool current = m_month == monthFirstDay(Clock::today());
    ui->monthLabel->setText(QStringLiteral("%1年%2月%3").arg(m_month.year()).arg(m_month.month())
                                .arg(current ? QStringLiteral("（本月）") : QString()));
    MonthTotals &totals = m_ledger.monthTotals();
    totals.checkForeignChange();
    if (!totals.isReady()) {
        ui->statusLabel->setText(QStringLiteral("正在汇总各月的消费……"));
        return;
    }
    if (m_ledger.onServer()) {
        // The budgets are read on the store's thread, and the table filled when they land.
        if (m_reading) {
            m_readAgain = true;
            return;
        }
        m_reading = true;
        m_settingsRead.setFuture(m_store.settingsLater());
        return;
    }
    fill(m_store.monthStates(m_month));
}

void BudgetWindow::settingsRead()
{
    const QFuture<BudgetStore::Settings> landed = m_settingsRead.future();
    m_reading = false;
    // Asked for again while it was read: shown now, and read once more.
    if (std::exchange(m_readAgain, false))
        refreshSoon();
    const BudgetStore::Settings settings = landed.result();
    if (m_editing) {
        m_refreshAfterEdit = true;
        return;
    }
    fill(m_store.monthStates(m_month, settings));
}

void BudgetWindow::fill(const QList<BudgetState> &states)
{
    m_states = states;
    const BudgetStore::MonthSpending spending = m_store.monthSpending(m_month);
    m_uncategorised = spending.uncategorisedCount > 0;

    m_filling = true;
    QTableWidget *table = ui->budgetTable;
    table->setRowCount(int(m_states.size()) + (m_uncategorised ? 1 : 0) + 1);
    qint64 available = 0;
    bool budgeted = false;
    for (int row = 0; row < m_states.size(); ++row) {
        const BudgetState &state = m_states.at(row);
        table->setItem(row, CategoryColumn, shown(state.category, false, Qt::AlignLeft));
        table->setItem(row, MonthlyColumn, shown(state.monthly >= 0 ? units(state.monthly) : QString(), true));
        table->setItem(row, OverrideColumn, shown(state.override >= 0 ? units(state.override) : QString(), true));
        auto *carry = shown(QString(), false, Qt::AlignCenter);
        carry->setFlags((carry->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        carry->setCheckState(state.carry ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, CarryColumn, carry);
        table->setItem(row, CapColumn, shown(state.carry && state.cap > 0 ? units(state.cap) : QString(), state.carry));
        if (state.hasBudget()) {
            table->setItem(row, AvailableColumn, shown(units(state.available())));
            table->setItem(row, LeftColumn, shown(units(state.left())));
            table->setItem(row, PerDayColumn, shown(units(state.perDayLeft(m_month, Clock::today()))));
            available += state.available();
            budgeted = true;
        } else {
            table->setItem(row, AvailableColumn, shown(QString()));
            table->setItem(row, LeftColumn, shown(QString()));
            table->setItem(row, PerDayColumn, shown(QString()));
        }
        table->setItem(row, SpentColumn, shown(units(state.spent)));

        // A bar only where there is a budget to fill.
        if (!state.hasBudget()) {
            table->removeCellWidget(row, BarColumn);
            continue;
        }
        auto *bar = qobject_cast<QProgressBar *>(table->cellWidget(row, BarColumn));
        if (!bar) {
            bar = new QProgressBar(table);
            bar->setRange(0, 100);
            bar->setAlignment(Qt::AlignCenter);
            table->setCellWidget(row, BarColumn, bar);
        }
        bar->setValue(state.isOver() ? 100 : std::clamp(state.percent(), 0, 100));
        bar->setFormat(state.available() <= 0 ? (state.isOver() ? QStringLiteral("超支") : QStringLiteral("0%"))
                                              : budgetShareText(state));
        bar->setToolTip(budgetUsageText(state));
        bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(budgetLevelColour(state.level())));
    }
    int row = int(m_states.size());
    // Records without a category count in the total; no budget can be set on them.
    if (m_uncategorised) {
        table->setItem(row, CategoryColumn, shown(QStringLiteral("（未填类别）"), false, Qt::AlignLeft));
        for (int column = MonthlyColumn; column <= PerDayColumn; ++column)
            table->setItem(row, column, shown(QString()));
        table->item(row, CarryColumn)->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, SpentColumn, shown(units(spending.uncategorisedUnits)));
        table->removeCellWidget(row, BarColumn);
        ++row;
    }
    // The total row: every budget of the month against all its spending, as the report counts it.
    table->setItem(row, CategoryColumn, shown(QStringLiteral("合计"), false, Qt::AlignLeft));
    for (int column = MonthlyColumn; column <= PerDayColumn; ++column)
        table->setItem(row, column, shown(QString()));
    table->item(row, CarryColumn)->setFlags(Qt::ItemIsEnabled);
    table->setItem(row, SpentColumn, shown(units(spending.units)));
    table->item(row, SpentColumn)->setToolTip(QStringLiteral("本月的全部支出，有预算和没有预算的类别都算在内"));
    if (budgeted) {
        table->setItem(row, AvailableColumn, shown(units(available)));
        table->setItem(row, LeftColumn, shown(units(available - spending.units)));
        table->item(row, LeftColumn)->setToolTip(QStringLiteral("所有预算之和减去本月的全部支出"));
    }
    QFont bold = table->font();
    bold.setBold(true);
    for (int column = CategoryColumn; column <= PerDayColumn; ++column)
        table->item(row, column)->setFont(bold);
    table->removeCellWidget(row, BarColumn);
    m_filling = false;
    ui->statusLabel->setText(QStringLiteral("点一行的类别，主窗口列出它这个月的记录。"));
}

void BudgetWindow::cellEdited(int row, int column)
{
    if (m_filling || row < 0 || row >= m_states.size())
        return;
    const BudgetState &state = m_states.at(row);
    const QString typed = ui->budgetTable->item(row, column)->text();
    switch (column) {
    case MonthlyColumn:
        m_store.setMonthly(state.category, typedBudget(typed));
        break;
    case OverrideColumn:
        m_store.setOverride(state.category, m_month, typedBudget(typed));
        break;
    case CarryColumn:
        m_store.setCarry(state.category, ui->budgetTable->item(row, column)->checkState() == Qt::Checked, state.cap);
        break;
    case CapColumn:
        m_store.setCarry(state.category, true, std::max<qint64>(typedBudget(typed), 0));
        break;
    default:
        return;
    }
    // Refreshed from the event loop: the item that signalled must outlive its own signal.
    QMetaObject::invokeMethod(this, [this] { runAction([this] { refresh(); }); }, Qt::QueuedConnection);
}

void BudgetWindow::editCell(int row, int column)
{
    if (column == CategoryColumn || column >= AvailableColumn)
        listCategory(row);
}

void BudgetWindow::listCategory(int row)
{
    if (m_uncategorised && row == m_states.size()) {
        m_store.listMonth(m_month, QString());
        return;
    }
    if (row < 0 || row >= m_states.size())
        return;
    m_store.listMonth(m_month, m_states.at(row).category);
}
