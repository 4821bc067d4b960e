#include "ui/report/ReportWindow.h"
#include "ui_ReportWindow.h"
#include "ui/common/AwayLine.h"

#include "ui/common/Boxes.h"
#include "ui/common/SaveFile.h"
#include "ui/report/ReportBudgets.h"
#include "ledger/Money.h"
#include "ledger/ReportPeriods.h"
#include "store/budget/BudgetStore.h"
#include "store/csv/CsvFormat.h"
#include "ledger/ExpenseRecord.h"
#include "store/report/ReportReads.h"
#include "store/api/StoreError.h"
#include "store/sqlite/Workers.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QDir>
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QSaveFile>
#include <QStandardPaths>
#include <QToolTip>
#include <QValueAxis>
#include <cmath>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QColor Accent(0x2f, 0x7d, 0x6d);
// Calm colours that tell eight neighbours apart, then grey for the rest.
const QColor SliceColours[] = {QColor(0x2f, 0x7d, 0x6d), QColor(0xe0, 0x8e, 0x45), QColor(0x4a, 0x78, 0xb5),
                               QColor(0xc8, 0x5a, 0x6e), QColor(0x8a, 0xb3, 0x4f), QColor(0x8e, 0x6b, 0xb8),
                               QColor(0xd4, 0xb1, 0x3f), QColor(0x5f, 0xa8, 0xc4)};
const QColor RestColour(0xa7, 0xb1, 0xae);
// The donut's grouped slice: not to be taken for a category of that name (其他费用).
const QString RestName = QStringLiteral("其余类别");

// What was spent: the categories whose net is above zero. Shares are of it,
// so a refund neither pushes other shares past 100 % nor draws a slice.
qint64 spentUnits(const ReportFigures &figures)
{
    qint64 spent = 0;
    for (const ReportGroup &group : figures.categories)
        spent += qMax<qint64>(group.units, 0);
    return spent;
}

QString categoryName(const QVariant &key)
{
    if (key.isNull())
        return QStringLiteral("（未填类别）");
    const QString name = key.toString();
    return name.isEmpty() ? QStringLiteral("（空白类别）") : name;
}

double amountOf(qint64 units)
{
    return double(units) / AmountScale;
}

// One field of a spreadsheet row, quoted and guarded as the CSV export writes it.
QString csvField(const QString &value, bool isText)
{
    if (!isText)
        return value;
    const QByteArray utf8 = value.toUtf8();
    QByteArray field;
    Csv::appendText(field, utf8.constData(), utf8.size());
    return QString::fromUtf8(field);
}

QString periodText(const QDate &from, const QDate &to)
{
    return ledgerDateText(from) + QStringLiteral(" 至 ") + ledgerDateText(to);
}

// Years to a bar: one, or as many tens as keep the bars few enough to read.
int yearsPerBar(const ReportFigures &figures)
{
    constexpr int MostYears = 120;
    int span = 1;
    while (figures.step == ReportFigures::Step::Year && (figures.to.year() - figures.from.year()) / span + 1 > MostYears)
        span *= 10;
    return span;
}

} // namespace

// The categories of the figures shown, with the total last, and the 预算
// column for a month with budgets. Texts are made when a row is looked at: a
// refill of thousands of categories is one reset, not an item per cell.
class CategoryTableModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    static constexpr int BudgetColumn = 4;

    void show(const ReportFigures &figures, const ReportBudgets &budgets)
    {
        beginResetModel();
        m_figures = figures;
        m_spent = spentUnits(figures);
        m_budgets = budgets;
        endResetModel();
    }
    // Budgets set while the figures stay: the column comes, goes or is redrawn, with no reset.
    void setBudgets(const ReportBudgets &budgets)
    {
        if (m_budgets.isShown() == budgets.isShown()) {
            m_budgets = budgets;
            if (budgets.isShown())
                emit dataChanged(index(0, BudgetColumn), index(rowCount() - 1, BudgetColumn));
            return;
        }
        if (budgets.isShown())
            beginInsertColumns({}, BudgetColumn, BudgetColumn);
        else
            beginRemoveColumns({}, BudgetColumn, BudgetColumn);
        m_budgets = budgets;
        if (budgets.isShown())
            endInsertColumns();
        else
            endRemoveColumns();
    }
    const ReportBudgets &budgets() const { return m_budgets; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_figures.categories.size()) + 1;
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_budgets.isShown() ? 5 : 4;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section == BudgetColumn)
            return QStringLiteral("这个月各类别可花的预算（含结转）；已用 80% 起为琥珀色，超过 100% 为红色。");
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        static const char16_t *const names[] = {u"类别", u"金额", u"占比", u"笔数", u"预算"};
        return section >= 0 && section < columnCount() ? QString::fromUtf16(names[section]) : QVariant();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        const int row = index.row();
        const bool total = row == m_figures.categories.size();
        if (index.column() == BudgetColumn && role != Qt::TextAlignmentRole) {
            const QVariant budget = total ? m_budgets.totalData(role)
                                          : m_budgets.categoryData(m_figures.categories.at(row).key, role);
            if (budget.isValid() || role != Qt::FontRole)   // the total row stays bold
                return budget;
        }
        switch (role) {
        case Qt::DisplayRole:
            if (total)
                return totalText(index.column());
            return groupText(m_figures.categories.at(row), index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(index.column() == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
        case Qt::FontRole:
            if (total) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return QVariant();
        case Qt::DecorationRole:
            // The table is the donut's legend: each spending row has its slice's colour.
            if (index.column() == 0 && !total && m_figures.categories.at(row).units > 0)
                return row < ReportWindow::PieSlices ? SliceColours[row] : RestColour;
            return QVariant();
        case Qt::ToolTipRole:
            if (index.column() == 0 && !total && row >= ReportWindow::PieSlices && m_figures.categories.at(row).units > 0)
                return QStringLiteral("环形图中归入“%1”").arg(RestName);
            return QVariant();
        default:
            return QVariant();
        }
    }

private:
    QString groupText(const ReportGroup &group, int column) const
    {
        switch (column) {
        case 0: return categoryName(group.key);
        case 1: return netAmountText(group.units);
        case 2: return shareText(group.units, m_spent);
        default: return QLocale().toString(group.count);
        }
    }
    QString totalText(int column) const
    {
        switch (column) {
        case 0: return QStringLiteral("合计");
        case 1: return netAmountText(m_figures.units, QStringLiteral("净退款"));
        case 2: return m_spent > 0 && m_spent == m_figures.units ? QStringLiteral("100.0%") : QStringLiteral("—");
        default: return QLocale().toString(m_figures.count);
        }
    }

    ReportFigures m_figures;
    qint64 m_spent = 0;
    ReportBudgets m_budgets;
};

namespace {
} // namespace

ReportWindow::ReportWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::ReportWindow), m_ledger(ledger)
{
    ui->setupUi(this);
    // A family ledger's server away: what the window shows may be old.
    ui->mainLayout->insertWidget(0, new AwayLine(m_ledger, this));
    setWindowFlags(Qt::Window);
    m_categories = new CategoryTableModel(this);
    ui->tblCategories->setModel(m_categories);
    ui->tblCategories->verticalHeader()->hide();
    // Every column as wide as its texts (the 预算 column too, when it comes), the category's the rest.
    ui->tblCategories->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->tblCategories->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->tblCategories->setMinimumWidth(340);
    ui->splitter->setStretchFactor(1, 1);
    ui->chvPie->setRenderHint(QPainter::Antialiasing);
    ui->chvBar->setRenderHint(QPainter::Antialiasing);
    // The charts take the focus through their drawing area; screen readers read its name.
    ui->chvPie->viewport()->setAccessibleName(ui->chvPie->accessibleName());
    ui->chvBar->viewport()->setAccessibleName(ui->chvBar->accessibleName());
    ui->chvPie->setMinimumSize(420, 250);
    ui->chvBar->setMinimumSize(420, 220);
    ui->chvBar->installEventFilter(this);
    ui->lblHint->setStyleSheet(QStringLiteral("color: #5b6b66;"));
    const Period month = presetPeriod(PeriodPreset::ThisMonth, Clock::today());
    // Every day a ledger accepts, not QDateEdit's default from 1752.
    for (QDateEdit *edit : {ui->dtpFrom, ui->dtpTo})
        edit->setDateRange(FirstLedgerDay, LastLedgerDay);
    ui->dtpFrom->setDate(month.from);
    ui->dtpTo->setDate(month.to);
    ui->btnClose->setShortcut(QKeySequence(Qt::Key_Escape));

    connectAction(ui->cbbPeriod, &QComboBox::activated, this, &ReportWindow::cbbPeriodChange);
    connectAction(ui->dtpFrom, &QDateEdit::userDateChanged, this, &ReportWindow::datesEdited);
    connectAction(ui->dtpTo, &QDateEdit::userDateChanged, this, &ReportWindow::datesEdited);
    connectAction(ui->btnApply, &QPushButton::clicked, this, &ReportWindow::btnApplyClick);
    connectAction(ui->btnSaveImage, &QPushButton::clicked, this, &ReportWindow::btnSaveImageClick);
    connectAction(ui->btnExport, &QPushButton::clicked, this, &ReportWindow::btnExportClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
    // A click on a row, or Enter on it, is one choice.
    connect(ui->tblCategories, &QTableView::clicked, this,
            [this](const QModelIndex &index) { runAction([this, index] { categoryChosen(index.row()); }); });
    connect(ui->tblCategories, &QTableView::activated, this,
            [this](const QModelIndex &index) { runAction([this, index] { categoryChosen(index.row()); }); });
    connect(&m_reading, &QFutureWatcher<Outcome>::finished, this, [this] { runAction([this] { reportRead(); }); });
    connect(&ledger, &LedgerDocument::changed, this, &ReportWindow::ledgerChanged);
    // Budgets are side tables: the document does not say when one is set.
    const auto budgetsMoved = [this] {
        if (isVisible())
            runAction([this] { refreshBudgets(); });
    };
    connect(&BudgetStore::notifier(), &BudgetNotifier::changed, this, budgetsMoved);
    connect(&ledger.monthTotals(), &MonthTotals::ready, this, budgetsMoved);
}

ReportWindow::~ReportWindow()
{
    // The reader holds no pointer to the window, but it should not outlive it.
    m_reading.waitForFinished();
    delete ui;
}

void ReportWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Records may have changed while the window was hidden.
    runAction([this] {
        if (ui->cbbPeriod->currentIndex() == int(PeriodPreset::Custom))
            btnApplyClick();
        else
            cbbPeriodChange();
    });
}

void ReportWindow::cbbPeriodChange()
{
    const auto preset = PeriodPreset(ui->cbbPeriod->currentIndex());
    if (preset == PeriodPreset::Custom) {
        ui->dtpFrom->setFocus();
        return;
    }
    const QDate today = Clock::today();
    if (preset == PeriodPreset::Everything) {
        request({{}, {}, {}, {}, today});
        return;
    }
    const Period period = presetPeriod(preset, today);
    const QSignalBlocker fromBlocker(ui->dtpFrom);
    const QSignalBlocker toBlocker(ui->dtpTo);
    ui->dtpFrom->setDate(period.from);
    ui->dtpTo->setDate(period.to);
    requestWithPrevious(period.from, period.to, true, today);
}

void ReportWindow::ledgerChanged(const LedgerChange &change)
{
    // A hidden window reads again when shown; a shown one only when its figures may have moved.
    if (!m_asked || !isVisible())
        return;
    const ReportRequest &asked = *m_asked;
    const QDate first = asked.previousFrom.isValid() ? qMin(asked.previousFrom, asked.from) : asked.from;
    if (!asked.from.isValid() || change.touches(first, asked.to))
        runAction([this] { request(*m_asked); });
    else   // an earlier month's spending moves this month's carry-over
        runAction([this] { refreshBudgets(); });
}

void ReportWindow::datesEdited()
{
    // Dates typed by hand are a period of one's own, counted when 统计 is pressed.
    ui->cbbPeriod->setCurrentIndex(int(PeriodPreset::Custom));
}

void ReportWindow::btnApplyClick()
{
    const QDate from = ui->dtpFrom->date();
    const QDate to = ui->dtpTo->date();
    if (from > to)
        stopWithNotice(QStringLiteral("开始日期 %1 晚于结束日期 %2，请改正后再统计。")
                           .arg(ledgerDateText(from), ledgerDateText(to)));
    ui->cbbPeriod->setCurrentIndex(int(PeriodPreset::Custom));
    requestWithPrevious(from, to, false, Clock::today());
}

void ReportWindow::requestWithPrevious(const QDate &from, const QDate &to, bool byMonths, const QDate &today)
{
    // Mid-period, the days passed are compared with as many days of the period before.
    const Period previous = previousPart(previousPeriod(from, to, byMonths), from, to, passedUntil(from, to, today));
    request({from, to, previous.from, previous.to, today});
}

void ReportWindow::request(const ReportRequest &request)
{
    m_asked = request;
    ui->lblBusy->setText(QStringLiteral("正在统计…"));
    if (m_reading.isRunning()) {
        m_waiting = request;   // the newest question wins; the one being read is dropped
        return;
    }
    const WorkerLedger ledger(m_ledger);
    // Whole months and all time come from the document's month totals once they are built.
    // A file's foreign writes are looked for; a server says its own.
    if (!m_ledger.onServer())
        m_ledger.monthTotals().checkForeignChange();
    std::optional<MonthTotals::Months> totals;
    if (m_ledger.monthTotals().isReady())
        totals = m_ledger.monthTotals().months();
    m_reading.setFuture(QtConcurrent::run(ledgerWorkers(), [ledger, request, totals] {
        Outcome outcome;
        try {
            outcome.figures = ReportReads::make(ledger, request, totals);
        } catch (const StoreError &failure) {
            outcome.failure = failure;
        }
        return outcome;
    }));
}

void ReportWindow::reportRead()
{
    if (m_waiting) {
        const ReportRequest next = *m_waiting;
        m_waiting.reset();
        request(next);
        return;
    }
    ui->lblBusy->clear();
    const Outcome outcome = m_reading.result();
    if (outcome.failure)
        throw *outcome.failure;
    display(outcome.figures);
    emit reportShown();
}

void ReportWindow::display(const ReportFigures &figures)
{
    // Read first: a failure leaves the window as it was.
    const ReportBudgets budgets = ReportBudgets::read(m_ledger, figures.from, figures.to);
    m_shown = figures;
    if (figures.from.isValid()) {
        const QSignalBlocker fromBlocker(ui->dtpFrom);
        const QSignalBlocker toBlocker(ui->dtpTo);
        ui->dtpFrom->setDate(figures.from);
        ui->dtpTo->setDate(figures.to);
    }
    const qint64 days = figures.daysCounted();
    const bool midPeriod = figures.passedTo.isValid();
    ui->lblTotal->setText(netAmountText(figures.units, QStringLiteral("净退款")));
    ui->lblCount->setText(QStringLiteral("%1 笔").arg(QLocale().toString(figures.count)));
    // Mid-period the average is over the days passed (records dated later, rent paid ahead, wait for theirs).
    ui->capAverage->setText(midPeriod ? QStringLiteral("日均（已过 %1 天）").arg(days) : QStringLiteral("日均"));
    ui->lblAverage->setText(netAmountText(qint64(std::llround(double(figures.unitsCounted()) / double(days))),
                                          QStringLiteral("净退款")));
    if (figures.hasPrevious) {
        ui->lblChange->setText(changeText(figures.unitsCounted(), figures.previousUnits));
        const QString previous = netAmountText(figures.previousUnits, QStringLiteral("净退款"));
        ui->capChange->setText(QStringLiteral("%1 %2：%3")
                                   .arg(midPeriod ? QStringLiteral("上期同期") : QStringLiteral("上期"),
                                        periodText(figures.previousFrom, figures.previousTo), previous));
        const QString counted = midPeriod ? QStringLiteral("本期已过的 %1 天（%2）共 %3，对比上期同样的日子（%4）共 %5。")
                                                .arg(QString::number(days), periodText(figures.from, figures.passedTo),
                                                     netAmountText(figures.passedUnits, QStringLiteral("净退款")),
                                                     periodText(figures.previousFrom, figures.previousTo), previous)
                                          : QString();
        ui->lblChange->setToolTip(counted);
        ui->capChange->setToolTip(counted);
    } else {
        ui->lblChange->setToolTip(QString());
        ui->capChange->setToolTip(QString());
        ui->lblChange->setText(QStringLiteral("—"));
        ui->capChange->setText(m_asked && m_asked->from.isValid() ? QStringLiteral("这段时间之前没有日子，没有上期可比")
                                                                  : QStringLiteral("全部记录，没有上期可比"));
    }
    setWindowTitle(figures.from.isValid() ? QStringLiteral("统计报表 - ") + periodText(figures.from, figures.to)
                                          : QStringLiteral("统计报表"));
    fillTable(figures, budgets);
    if (figures.count == 0 || spentUnits(figures) == 0) {
        ui->lblEmpty->setText(figures.count == 0
                                  ? QStringLiteral("这段时间没有记录")
                                  : QStringLiteral("这段时间只有退款（%1），没有支出可以分类画图。")
                                        .arg(netAmountText(figures.units, QStringLiteral("净退款"))));
        ui->stkCharts->setCurrentWidget(ui->pgEmpty);
        return;
    }
    drawPie(figures);
    drawBars(figures);
    ui->stkCharts->setCurrentWidget(ui->pgCharts);
}

void ReportWindow::fillTable(const ReportFigures &figures, const ReportBudgets &budgets)
{
    m_categories->show(figures, budgets);
}

void ReportWindow::refreshBudgets()
{
    if (m_shown)
        m_categories->setBudgets(ReportBudgets::read(m_ledger, m_shown->from, m_shown->to));
}

void ReportWindow::drawPie(const ReportFigures &figures)
{
    auto *series = new QPieSeries;
    series->setHoleSize(0.45);
    series->setPieSize(0.85);
    const qint64 spent = spentUnits(figures);
    // Spending categories come first (largest first); a refund has no share to draw.
    const qsizetype shown = qMin<qsizetype>(figures.categories.size(), PieSlices);
    for (qsizetype index = 0; index < shown; ++index) {
        const ReportGroup &group = figures.categories.at(index);
        if (group.units <= 0)
            break;
        QPieSlice *slice = series->append(categoryName(group.key) + QStringLiteral("  ")
                                              + shareText(group.units, spent),
                                          amountOf(group.units));
        slice->setColor(SliceColours[index]);
        const int row = int(index);
        connect(slice, &QPieSlice::clicked, this, [this, row] { runAction([this, row] { categoryChosen(row); }); });
    }
    // Adding whole ten-thousandths is exact; the slice lists the same records (the catalogue's ranking).
    qint64 rest = 0;
    for (qsizetype index = shown; index < figures.categories.size(); ++index)
        rest += qMax<qint64>(figures.categories.at(index).units, 0);
    if (rest > 0) {
        QPieSlice *slice = series->append(RestName + QStringLiteral("  ") + shareText(rest, spent), amountOf(rest));
        slice->setColor(RestColour);
        connect(slice, &QPieSlice::clicked, this, [this] { runAction([this] { otherCategoriesChosen(); }); });
    }
    for (QPieSlice *slice : series->slices()) {
        slice->setBorderColor(Qt::white);
        connect(slice, &QPieSlice::hovered, slice, [slice](bool over) { slice->setExploded(over); });
    }
    auto *chart = new QChart;
    chart->addSeries(series);
    chart->setTitle(QStringLiteral("按类别"));
    // At the window's size a legend drops entries; the table beside is the
    // legend (a coloured square on each row), the saved picture draws its own.
    chart->legend()->hide();
    chart->setBackgroundRoundness(3);
    QChart *old = ui->chvPie->chart();
    ui->chvPie->setChart(chart);
    delete old;
}

void ReportWindow::drawBars(const ReportFigures &figures)
{
    QStringList labels;
    QList<double> values;
    QHash<QString, qint64> byKey;
    for (const ReportGroup &group : figures.periods)
        byKey.insert(group.key.toString(), group.units);
    using Step = ReportFigures::Step;
    if (figures.step == Step::Day) {
        for (QDate day = figures.from; day <= figures.to; day = day.addDays(1)) {
            labels.append(QString::number(day.day()));
            values.append(amountOf(byKey.value(ledgerDateText(day))));
        }
    } else if (figures.step == Step::Month) {
        for (QDate month(figures.from.year(), figures.from.month(), 1); month <= figures.to; month = month.addMonths(1)) {
            const QString key = ledgerDateText(month).left(7);
            labels.append(key);
            values.append(amountOf(byKey.value(key)));
        }
    } else {
        // Past MostYears years a bar holds ten, a hundred or a thousand of them
        // (a ledger may run from year 1 to 9999); sums of whole ten-thousandths stay exact.
        const int span = yearsPerBar(figures);
        for (int first = figures.from.year(); first <= figures.to.year(); first += span) {
            const int last = qMin(first + span - 1, figures.to.year());
            qint64 units = 0;
            for (int year = first; year <= last; ++year)
                units += byKey.value(QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0')));
            labels.append(span == 1 ? QString::number(first) : QStringLiteral("%1–%2").arg(first).arg(last));
            values.append(amountOf(units));
        }
    }
    const QString stepName = figures.step == Step::Day ? QStringLiteral("每天")
                           : figures.step == Step::Month ? QStringLiteral("每月") : QStringLiteral("每年");
    auto *set = new QBarSet(stepName + QStringLiteral("支出"));
    set->append(values);
    set->setColor(Accent);
    set->setBorderColor(Accent);
    connect(set, &QBarSet::clicked, this, [this](int index) { runAction([this, index] { barChosen(index); }); });
    connect(set, &QBarSet::hovered, this, [this, set](bool over, int index) {
        if (!over || !m_shown)
            return;
        const auto [from, to] = barRange(index);
        QToolTip::showText(QCursor::pos(), (from == to ? ledgerDateText(from) : periodText(from, to))
                                               + QStringLiteral("：") + moneyText(set->at(index)));
    });
    auto *series = new QBarSeries;
    series->append(set);
    series->setBarWidth(0.7);
    auto *chart = new QChart;
    chart->addSeries(series);
    chart->setTitle(stepName);
    chart->legend()->hide();
    auto *axisX = new QBarCategoryAxis;
    axisX->append(labels);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    // A label per bar is cut to "…" or "⋮" past a few bars: a month's days are
    // numbered every fifth day, months and years as many as fit across, each on
    // a scale of its own beneath the bars.
    if (figures.step == Step::Day && labels.size() > 16) {
        axisX->setVisible(false);
        chart->setTitle(stepName + QStringLiteral("（") + periodText(figures.from, figures.to) + QStringLiteral("）"));
        auto *days = new QValueAxis;
        days->setRange(figures.from.day() - 0.5, figures.from.day() + labels.size() - 0.5);
        days->setTickType(QValueAxis::TicksDynamic);
        days->setTickAnchor(0);
        days->setTickInterval(5);
        days->setLabelFormat(QStringLiteral("%d"));   // the chart prints the format as Latin-1: no 日
        days->setGridLineVisible(false);
        days->setMinorGridLineVisible(false);
        chart->addAxis(days, Qt::AlignBottom);
    } else if (figures.step != Step::Day) {
        axisX->setVisible(false);
        auto *marks = new QCategoryAxis;
        marks->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        marks->setStartValue(-0.5);
        marks->setRange(-0.5, labels.size() - 0.5);
        marks->setGridLineVisible(false);
        chart->addAxis(marks, Qt::AlignBottom);
    }
    auto *axisY = new QValueAxis;
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    axisY->applyNiceNumbers();
    axisY->setLabelFormat(QStringLiteral("%.0f"));
    QChart *old = ui->chvBar->chart();
    ui->chvBar->setChart(chart);
    delete old;
    labelBars();
}

void ReportWindow::labelBars()
{
    QCategoryAxis *marks = nullptr;
    if (QChart *chart = ui->chvBar->chart()) {
        for (QAbstractAxis *axis : chart->axes(Qt::Horizontal))
            marks = marks ? marks : qobject_cast<QCategoryAxis *>(axis);
    }
    if (!marks || !m_shown)
        return;
    const ReportFigures &figures = *m_shown;
    const bool months = figures.step == ReportFigures::Step::Month;
    const int span = yearsPerBar(figures);
    const QDate first(figures.from.year(), months ? figures.from.month() : 1, 1);
    const int bars = int(qRound(marks->max() - marks->min()));
    // As many labels as fit across beside the value scale, each with a gap; whole years name only the year.
    const QFontMetrics metrics(marks->labelsFont());
    const int room = qMax(1, ui->chvBar->viewport()->width() - 80);
    const auto fits = [&](int step) {
        const QString widest = months ? (step < 12 ? QStringLiteral("0000-00") : QStringLiteral("0000"))
                                      : span == 1 ? QStringLiteral("0000") : QStringLiteral("0000–0000");
        const int labels = (bars + step - 1) / step;
        return labels * (metrics.horizontalAdvance(widest) + metrics.horizontalAdvance(QStringLiteral("00"))) <= room;
    };
    // Calendar steps: every 2nd, 3rd, 6th month, then whole years; every 2nd, 5th, 10th year ...
    const QList<int> steps = months ? QList<int>{1, 2, 3, 4, 6, 12, 24, 60, 120}
                                    : QList<int>{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
    int step = steps.last();
    for (int each : steps) {
        if (fits(each)) {
            step = each;
            break;
        }
    }
    for (const QString &label : marks->categoriesLabels())
        marks->remove(label);
    for (int bar = 0; bar < bars; ++bar) {
        QString label;
        if (months) {
            const QDate month = first.addMonths(bar);
            if (step < 12 && (month.month() - 1) % step == 0)
                label = month.toString(QStringLiteral("yyyy-MM"));
            else if (step >= 12 && month.month() == 1 && month.year() % (step / 12) == 0)
                label = QString::number(month.year());
        } else if (const int year = first.year() + bar * span; span == 1 ? year % step == 0 : bar % step == 0) {
            label = span == 1 ? QString::number(year)
                              : QStringLiteral("%1–%2").arg(year).arg(qMin(year + span - 1, figures.to.year()));
        }
        if (!label.isEmpty())
            marks->append(label, bar);
    }
    // Too few bars for a calendar step to fall on any: the first is named.
    if (marks->count() == 0)
        marks->append(months ? first.toString(QStringLiteral("yyyy-MM")) : QString::number(first.year()), 0);
}

bool ReportWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A wider or narrower chart fits more or fewer month labels.
    if (watched == ui->chvBar && event->type() == QEvent::Resize)
        labelBars();
    return QDialog::eventFilter(watched, event);
}

void ReportWindow::requireReport() const
{
    if (!m_shown || !m_shown->from.isValid())
        stopWithNotice(QStringLiteral("还没有统计结果。请先选择时间段再统计。"));
}

void ReportWindow::categoryChosen(int row)
{
    requireReport();
    const ReportFigures &figures = *m_shown;
    if (row < 0 || row > figures.categories.size())
        return;
    if (row == figures.categories.size()) {   // the total row: the whole period
        ReportReads::listRange(m_ledger, figures.from, figures.to);
        return;
    }
    ReportReads::listCategory(m_ledger, figures.from, figures.to, figures.categories.at(row).key);
}

void ReportWindow::otherCategoriesChosen()
{
    requireReport();
    ReportReads::listOtherCategories(m_ledger, m_shown->from, m_shown->to, PieSlices);
}

std::pair<QDate, QDate> ReportWindow::barRange(int index) const
{
    const ReportFigures &figures = *m_shown;
    if (figures.step == ReportFigures::Step::Day) {
        const QDate day = figures.from.addDays(index);
        return {day, day};
    }
    const int span = yearsPerBar(figures);
    const QDate start = figures.step == ReportFigures::Step::Month
        ? QDate(figures.from.year(), figures.from.month(), 1).addMonths(index)
        : QDate(figures.from.year() + index * span, 1, 1);
    const QDate end = figures.step == ReportFigures::Step::Month ? start.addMonths(1).addDays(-1)
                                                                 : QDate(qMin(start.year() + span - 1, 9999), 12, 31);
    // The first and last bars hold only the period's part of their month or year.
    return {qMax(start, figures.from), qMin(end, figures.to)};
}

void ReportWindow::barChosen(int index)
{
    requireReport();
    const auto [from, to] = barRange(index);
    ReportReads::listRange(m_ledger, from, to);
}

void ReportWindow::btnSaveImageClick()
{
    requireReport();
    if (m_shown->count == 0)
        stopWithNotice(QStringLiteral("这段时间没有记录，没有可保存的图表。"));
    SaveFileQuestion question;
    question.title = QStringLiteral("保存图片");
    question.fileName = QStringLiteral("统计报表 %1.png").arg(periodText(m_shown->from, m_shown->to));
    question.folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    question.rememberAs = QStringLiteral("report-picture");
    question.filter = QStringLiteral("PNG 图片 (*.png)");
    const SaveFileAnswer answer = askSaveFile(this, question);
    if (!answer.fileName.isEmpty())
        saveChartsTo(answer.fileName);
}

void ReportWindow::btnExportClick()
{
    requireReport();
    SaveFileQuestion question;
    question.title = QStringLiteral("导出表格");
    question.fileName = QStringLiteral("统计报表 %1.csv").arg(periodText(m_shown->from, m_shown->to));
    question.folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    question.rememberAs = QStringLiteral("report-table");
    question.filter = QStringLiteral("CSV 表格 (*.csv)");
    const SaveFileAnswer answer = askSaveFile(this, question);
    if (!answer.fileName.isEmpty())
        exportTableTo(answer.fileName);
}

namespace {

// Writes under a temporary name and renames at the end: an existing file is
// replaced only by a complete one.
void writeWhole(const QString &fileName, const std::function<bool(QSaveFile &)> &write)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || !write(file) || !file.commit())
        stopWithNotice(QStringLiteral("无法保存文件 %1（%2）。请换一个文件夹或文件名再试。")
                           .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

} // namespace

void ReportWindow::saveChartsTo(const QString &fileName)
{
    requireReport();
    const QPixmap charts = ui->stkCharts->currentWidget()->grab();
    // The donut's legend beneath the charts: every slice named, whatever the window's size.
    QList<std::pair<QColor, QString>> legend;
    if (auto *series = ui->chvPie->chart() ? qobject_cast<QPieSeries *>(ui->chvPie->chart()->series().value(0)) : nullptr;
        series && ui->stkCharts->currentWidget() == ui->pgCharts) {
        for (QPieSlice *slice : series->slices())
            legend.append({slice->color(), slice->label()});
    }
    const QFontMetrics metrics(font());
    const int line = metrics.height() + 6;
    QPixmap picture(charts.width(), charts.height() + (legend.isEmpty() ? 0 : int(legend.size()) * line + 12));
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, charts);
        painter.setFont(font());
        int y = charts.height() + 6;
        for (const auto &[colour, label] : legend) {
            painter.fillRect(16, y + 3, line - 9, line - 9, colour);
            painter.setPen(Qt::black);
            painter.drawText(QRect(16 + line, y, picture.width() - 32 - line, line), Qt::AlignVCenter, label);
            y += line;
        }
    }
    writeWhole(fileName, [&picture](QSaveFile &file) { return picture.save(&file, "PNG"); });
}

void ReportWindow::exportTableTo(const QString &fileName)
{
    requireReport();
    const ReportFigures &figures = *m_shown;
    // The table's columns as shown: the 预算 column only for a month with budgets.
    const ReportBudgets &budgets = m_categories->budgets();
    QStringList lines{budgets.isShown() ? QStringLiteral("类别,金额,占比,笔数,预算") : QStringLiteral("类别,金额,占比,笔数")};
    auto line = [&lines, &budgets](const QString &name, bool isText, qint64 units, const QString &share, qint64 count,
                                   const QString &budget) {
        QStringList fields{csvField(name, isText), plainAmountText(units), share, QString::number(count)};
        if (budgets.isShown())
            fields.append(budget);
        lines.append(fields.join(QLatin1Char(',')));
    };
    // Shares of what was spent, as the table has them: a refund neither takes one nor pushes others past 100 %.
    const qint64 spent = spentUnits(figures);
    for (const ReportGroup &group : figures.categories)
        line(categoryName(group.key), true, group.units, shareText(group.units, spent), group.count,
             budgets.categoryPlain(group.key));
    line(QStringLiteral("合计"), false, figures.units,
         spent > 0 && spent == figures.units ? QStringLiteral("100.0%") : QStringLiteral("—"), figures.count,
         budgets.totalPlain());
    // A spreadsheet on a Chinese desktop reads UTF-8 only after a byte order mark.
    const QByteArray bytes = "\xEF\xBB\xBF" + (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    writeWhole(fileName, [&bytes](QSaveFile &file) { return file.write(bytes) == bytes.size(); });
}
