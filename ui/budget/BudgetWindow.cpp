#include "ui/budget/BudgetWindow.h"
#include "ui_BudgetWindow.h"

#include "ledger/ExpenseRecord.h"
#include "ledger/Money.h"
#include "ledger/Period.h"
#include "store/budget/BudgetStatements.h"
#include "store/engine/StoreError.h"
#include "ui/common/Boxes.h"

#include <QHeaderView>
#include <QProgressBar>


BudgetWindow *budgetWindow = nullptr;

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
    // Re-read when the ledger changed (the totals are current by then) or they finished building.
    connect(&m_ledger, &LedgerDocument::changed, this, [this] {
        if (isVisible())
            runAction([this] { refresh(); });
    });
    connect(&m_ledger.monthTotals(), &MonthTotals::ready, this, [this] {
        if (isVisible())
            runAction([this] { refresh(); });
    });
}

BudgetWindow::~BudgetWindow()
{
    delete ui;
}

void BudgetWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    runAction([this] { refresh(); });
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

void BudgetWindow::refresh()
{
    const bool current = m_month == monthFirstDay(Clock::today());
    ui->monthLabel->setText(QStringLiteral("%1年%2月%3").arg(m_month.year()).arg(m_month.month())
                                .arg(current ? QStringLiteral("（本月）") : QString()));
    MonthTotals &totals = m_ledger.monthTotals();
    totals.checkForeignChange();
    if (!totals.isReady()) {
        ui->statusLabel->setText(QStringLiteral("正在汇总各月的消费……"));
        return;
    }
    m_states = m_store.monthStates(m_month);

    m_filling = true;
    QTableWidget *table = ui->budgetTable;
    table->setRowCount(int(m_states.size()) + 1);
    BudgetState total;
    total.category = QStringLiteral("合计");
    total.monthly = 0;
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
            total.monthly += state.available();
        } else {
            table->setItem(row, AvailableColumn, shown(QString()));
            table->setItem(row, LeftColumn, shown(QString()));
            table->setItem(row, PerDayColumn, shown(QString()));
        }
        table->setItem(row, SpentColumn, shown(units(state.spent)));
        if (state.hasBudget())
            total.spent += state.spent;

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
        const int percent = state.percent();
        bar->setValue(percent < 0 ? 100 : std::min(percent, 100));
        bar->setFormat(percent < 0 ? QStringLiteral("超支") : QStringLiteral("%1%").arg(percent));
        bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(budgetLevelColour(state.level())));
    }
    // The total row: what the budgeted categories may spend, and what they spent.
    const int last = int(m_states.size());
    table->setItem(last, CategoryColumn, shown(total.category, false, Qt::AlignLeft));
    for (int column = MonthlyColumn; column <= PerDayColumn; ++column)
        table->setItem(last, column, shown(QString()));
    table->item(last, CarryColumn)->setFlags(Qt::ItemIsEnabled);
    table->setItem(last, AvailableColumn, shown(units(total.monthly)));
    table->setItem(last, SpentColumn, shown(units(total.spent)));
    table->setItem(last, LeftColumn, shown(units(total.monthly - total.spent)));
    QFont bold = table->font();
    bold.setBold(true);
    for (int column = CategoryColumn; column <= PerDayColumn; ++column)
        table->item(last, column)->setFont(bold);
    table->removeCellWidget(last, BarColumn);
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
        m_store.setCarry(state.category, ui->budgetTable->item(row, column)->checkState() == Qt::Checked, state.cap,
                         m_month);
        break;
    case CapColumn:
        m_store.setCarry(state.category, true, std::max<qint64>(typedBudget(typed), 0), m_month);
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
    if (row < 0 || row >= m_states.size())
        return;
    m_ledger.list(BudgetStatements::CategoryMonthList, {{QStringLiteral("p1"), ledgerDateText(m_month)},
                                                        {QStringLiteral("p2"), ledgerDateText(monthLastDay(m_month))},
                                                        {QStringLiteral("category"), m_states.at(row).category}});
}
