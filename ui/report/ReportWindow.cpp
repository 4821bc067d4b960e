#include "ui/report/ReportWindow.h"
#include "ui_ReportWindow.h"

#include "ui/common/Boxes.h"
#include "ledger/Money.h"
#include "ledger/ReportPeriods.h"
#include "store/csv/CsvFormat.h"
#include "ledger/ExpenseRecord.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreError.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QPieSeries>
#include <QPieSlice>
#include <QSaveFile>
#include <QStandardPaths>
#include <QToolTip>
#include <QValueAxis>
#include "ui/report/ReportBudgetColumn.h"

#include <QtConcurrent/QtConcurrentRun>

ReportWindow *reportWindow = nullptr;

namespace {

const QColor Accent(0x2f, 0x7d, 0x6d);
// Calm colours that tell eight neighbours apart, then grey for the rest.
const QColor SliceColours[] = {QColor(0x2f, 0x7d, 0x6d), QColor(0xe0, 0x8e, 0x45), QColor(0x4a, 0x78, 0xb5),
                               QColor(0xc8, 0x5a, 0x6e), QColor(0x8a, 0xb3, 0x4f), QColor(0x8e, 0x6b, 0xb8),
                               QColor(0xd4, 0xb1, 0x3f), QColor(0x5f, 0xa8, 0xc4)};
const QColor RestColour(0xa7, 0xb1, 0xae);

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

QVariantMap rangeParameters(const QDate &from, const QDate &to)
{
    return {{QStringLiteral("p1"), ledgerDateText(from)}, {QStringLiteral("p2"), ledgerDateText(to)}};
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

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

ReportWindow::ReportWindow(LedgerDocument &ledger, QWidget *parent)
    : QWidget(parent), ui(new Ui::ReportWindow), m_ledger(ledger)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window);
    ui->tblCategories->verticalHeader()->hide();
    ui->tblCategories->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        ui->tblCategories->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    ui->tblCategories->setMinimumWidth(340);
    ui->splitter->setStretchFactor(1, 1);
    ui->chvPie->setRenderHint(QPainter::Antialiasing);
    ui->chvBar->setRenderHint(QPainter::Antialiasing);
    // The charts take the focus through their drawing area; screen readers read its name.
    ui->chvPie->viewport()->setAccessibleName(ui->chvPie->accessibleName());
    ui->chvBar->viewport()->setAccessibleName(ui->chvBar->accessibleName());
    ui->chvPie->setMinimumSize(420, 250);
    ui->chvBar->setMinimumSize(420, 220);
    ui->lblHint->setStyleSheet(QStringLiteral("color: #5b6b66;"));
    const ReportPeriod month = presetPeriod(ReportPreset::ThisMonth, today());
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
    connect(ui->tblCategories, &QTableWidget::cellClicked, this,
            [this](int row) { runAction([this, row] { categoryChosen(row); }); });
    connect(ui->tblCategories, &QTableWidget::activated, this,
            [this](const QModelIndex &index) { runAction([this, index] { categoryChosen(index.row()); }); });
    connect(&m_reading, &QFutureWatcher<Outcome>::finished, this, [this] { runAction([this] { reportRead(); }); });
}

ReportWindow::~ReportWindow()
{
    // The reader holds no pointer to the window, but it should not outlive it.
    m_reading.waitForFinished();
    delete ui;
}

void ReportWindow::setToday(const QDate &day)
{
    m_today = day;
}

QDate ReportWindow::today() const
{
    return m_today.isValid() ? m_today : QDate::currentDate();
}

void ReportWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Records may have changed while the window was hidden.
    runAction([this] {
        if (ui->cbbPeriod->currentIndex() == int(ReportPreset::Custom))
            btnApplyClick();
        else
            cbbPeriodChange();
    });
}

void ReportWindow::cbbPeriodChange()
{
    const auto preset = ReportPreset(ui->cbbPeriod->currentIndex());
    if (preset == ReportPreset::Custom) {
        ui->dtpFrom->setFocus();
        return;
    }
    if (preset == ReportPreset::Everything) {
        request({});
        return;
    }
    const ReportPeriod period = presetPeriod(preset, today());
    const QSignalBlocker fromBlocker(ui->dtpFrom);
    const QSignalBlocker toBlocker(ui->dtpTo);
    ui->dtpFrom->setDate(period.from);
    ui->dtpTo->setDate(period.to);
    const ReportPeriod previous = previousPeriod(period.from, period.to, true);
    request({period.from, period.to, previous.from, previous.to});
}

void ReportWindow::datesEdited()
{
    // Dates typed by hand are a period of one's own, counted when 统计 is pressed.
    ui->cbbPeriod->setCurrentIndex(int(ReportPreset::Custom));
}

void ReportWindow::btnApplyClick()
{
    const QDate from = ui->dtpFrom->date();
    const QDate to = ui->dtpTo->date();
    if (from > to)
        stopWithNotice(QStringLiteral("开始日期 %1 晚于结束日期 %2，请改正后再统计。")
                           .arg(ledgerDateText(from), ledgerDateText(to)));
    ui->cbbPeriod->setCurrentIndex(int(ReportPreset::Custom));
    const ReportPeriod previous = previousPeriod(from, to, false);
    request({from, to, previous.from, previous.to});
}

void ReportWindow::request(const ReportRequest &request)
{
    ui->lblBusy->setText(QStringLiteral("正在统计…"));
    if (m_reading.isRunning()) {
        m_waiting = request;   // the newest question wins; the one being read is dropped
        return;
    }
    const QString file = QDir::current().absoluteFilePath(m_ledger.connection().fileName());
    // Whole months and all time come from the document's month totals once they are built.
    m_ledger.monthTotals().checkForeignChange();
    std::optional<MonthTotals::Months> totals;
    if (m_ledger.monthTotals().isReady())
        totals = m_ledger.monthTotals().months();
    m_reading.setFuture(QtConcurrent::run([file, request, totals] {
        Outcome outcome;
        try {
            ReportQuery query(file);
            if (totals)
                query.useTotals(*totals);
            outcome.figures = query.make(request);
        } catch (const StoreError &failure) {
            outcome.failure = failure.message();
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
    if (!outcome.failure.isEmpty())
        throw StoreError(outcome.failure);
    display(outcome.figures);
    emit reportShown();
}

void ReportWindow::display(const ReportFigures &figures)
{
    m_shown = figures;
    if (figures.from.isValid()) {
        const QSignalBlocker fromBlocker(ui->dtpFrom);
        const QSignalBlocker toBlocker(ui->dtpTo);
        ui->dtpFrom->setDate(figures.from);
        ui->dtpTo->setDate(figures.to);
    }
    const qint64 days = figures.from.isValid() ? figures.from.daysTo(figures.to) + 1 : 1;
    ui->lblTotal->setText(moneyText(amountOf(figures.units)));
    ui->lblCount->setText(QStringLiteral("%1 笔").arg(QLocale().toString(figures.count)));
    ui->lblAverage->setText(moneyText(amountOf(figures.units) / double(days)));
    if (figures.hasPrevious) {
        ui->lblChange->setText(changeText(figures.units, figures.previousUnits));
        ui->capChange->setText(QStringLiteral("上期 %1：%2")
                                   .arg(periodText(figures.previousFrom, figures.previousTo),
                                        moneyText(amountOf(figures.previousUnits))));
    } else {
        ui->lblChange->setText(QStringLiteral("—"));
        ui->capChange->setText(QStringLiteral("全部记录，没有上期可比"));
    }
    setWindowTitle(figures.from.isValid() ? QStringLiteral("统计报表 - ") + periodText(figures.from, figures.to)
                                          : QStringLiteral("统计报表"));
    fillTable(figures);
    if (figures.count == 0) {
        ui->stkCharts->setCurrentWidget(ui->pgEmpty);
        return;
    }
    drawPie(figures);
    drawBars(figures);
    ui->stkCharts->setCurrentWidget(ui->pgCharts);
}

void ReportWindow::fillTable(const ReportFigures &figures)
{
    QTableWidget *table = ui->tblCategories;
    table->clearContents();
    table->setRowCount(int(figures.categories.size()) + 1);
    int row = 0;
    for (const ReportGroup &group : figures.categories) {
        table->setItem(row, 0, cell(categoryName(group.key), Qt::AlignLeft | Qt::AlignVCenter));
        table->setItem(row, 1, cell(moneyText(amountOf(group.units))));
        table->setItem(row, 2, cell(shareText(group.units, figures.units)));
        table->setItem(row, 3, cell(QLocale().toString(group.count)));
        ++row;
    }
    table->setItem(row, 0, cell(QStringLiteral("合计"), Qt::AlignLeft | Qt::AlignVCenter));
    table->setItem(row, 1, cell(moneyText(amountOf(figures.units))));
    table->setItem(row, 2, cell(figures.units > 0 ? QStringLiteral("100.0%") : QStringLiteral("—")));
    table->setItem(row, 3, cell(QLocale().toString(figures.count)));
    QFont bold = table->font();
    bold.setBold(true);
    for (int column = 0; column < 4; ++column)
        table->item(row, column)->setFont(bold);
    showBudgetColumn(table, figures, m_ledger);
}

void ReportWindow::drawPie(const ReportFigures &figures)
{
    auto *series = new QPieSeries;
    series->setHoleSize(0.45);
    series->setPieSize(0.85);
    const qsizetype shown = qMin<qsizetype>(figures.categories.size(), PieSlices);
    for (qsizetype index = 0; index < shown; ++index) {
        const ReportGroup &group = figures.categories.at(index);
        if (group.units <= 0)   // a refund that outweighs the spending has no share to draw
            continue;
        QPieSlice *slice = series->append(categoryName(group.key) + QStringLiteral("  ")
                                              + shareText(group.units, figures.units),
                                          amountOf(group.units));
        slice->setColor(SliceColours[index]);
        const int row = int(index);
        connect(slice, &QPieSlice::clicked, this, [this, row] { runAction([this, row] { categoryChosen(row); }); });
    }
    // Adding whole ten-thousandths is exact; the slice lists the same records (the catalogue's ranking).
    qint64 rest = 0;
    for (qsizetype index = shown; index < figures.categories.size(); ++index)
        rest += figures.categories.at(index).units;
    if (rest > 0) {
        QPieSlice *slice = series->append(QStringLiteral("其他  ") + shareText(rest, figures.units), amountOf(rest));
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
    chart->legend()->setAlignment(Qt::AlignRight);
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
        for (int year = figures.from.year(); year <= figures.to.year(); ++year) {
            labels.append(QString::number(year));
            values.append(amountOf(byKey.value(QString::number(year))));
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
    // Level labels would be cut to "…" past a few bars: upright months and
    // years, smaller day numbers (upright ones are cut too).
    if (figures.step == Step::Day && labels.size() > 16) {
        axisX->setLabelsVisible(false);   // the title and each bar's tip name the days
        chart->setTitle(stepName + QStringLiteral("（") + periodText(figures.from, figures.to) + QStringLiteral("）"));
    } else if (figures.step != Step::Day && labels.size() > 8) {
        axisX->setLabelsAngle(-90);
    }
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    auto *axisY = new QValueAxis;
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    axisY->applyNiceNumbers();
    axisY->setLabelFormat(QStringLiteral("%.0f"));
    QChart *old = ui->chvBar->chart();
    ui->chvBar->setChart(chart);
    delete old;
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
    QVariantMap parameters = rangeParameters(figures.from, figures.to);
    if (row == figures.categories.size()) {   // the total row: the whole period
        m_ledger.list(Statements::ReportRangeList, parameters);
        return;
    }
    parameters.insert(QStringLiteral("category"), figures.categories.at(row).key);
    m_ledger.list(Statements::ReportCategoryList, parameters);
}

void ReportWindow::otherCategoriesChosen()
{
    requireReport();
    QVariantMap parameters = rangeParameters(m_shown->from, m_shown->to);
    parameters.insert(QStringLiteral("ranked"), PieSlices);
    m_ledger.list(Statements::ReportOtherCategoriesList, parameters);
}

std::pair<QDate, QDate> ReportWindow::barRange(int index) const
{
    const ReportFigures &figures = *m_shown;
    if (figures.step == ReportFigures::Step::Day) {
        const QDate day = figures.from.addDays(index);
        return {day, day};
    }
    const QDate start = figures.step == ReportFigures::Step::Month
        ? QDate(figures.from.year(), figures.from.month(), 1).addMonths(index)
        : QDate(figures.from.year() + index, 1, 1);
    const QDate end = figures.step == ReportFigures::Step::Month ? start.addMonths(1).addDays(-1)
                                                                 : QDate(start.year(), 12, 31);
    // The first and last bars hold only the period's part of their month or year.
    return {qMax(start, figures.from), qMin(end, figures.to)};
}

void ReportWindow::barChosen(int index)
{
    requireReport();
    const auto [from, to] = barRange(index);
    m_ledger.list(Statements::ReportRangeList, rangeParameters(from, to));
}

void ReportWindow::btnSaveImageClick()
{
    requireReport();
    if (m_shown->count == 0)
        stopWithNotice(QStringLiteral("这段时间没有记录，没有可保存的图表。"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString suggested = QDir(folder).filePath(
        QStringLiteral("统计报表 %1.png").arg(periodText(m_shown->from, m_shown->to)));
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), suggested,
                                                    QStringLiteral("PNG 图片 (*.png)"));
    if (fileName.isEmpty())
        return;
    if (!fileName.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        fileName += QStringLiteral(".png");
    saveChartsTo(fileName);
}

void ReportWindow::btnExportClick()
{
    requireReport();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(folder).filePath(
        QStringLiteral("统计报表 %1.csv").arg(periodText(m_shown->from, m_shown->to)));
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("导出表格"), suggested,
                                                    QStringLiteral("CSV 表格 (*.csv)"));
    if (fileName.isEmpty())
        return;
    if (!fileName.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        fileName += QStringLiteral(".csv");
    exportTableTo(fileName);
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
    const QPixmap picture = ui->stkCharts->currentWidget()->grab();
    writeWhole(fileName, [&picture](QSaveFile &file) { return picture.save(&file, "PNG"); });
}

void ReportWindow::exportTableTo(const QString &fileName)
{
    requireReport();
    const ReportFigures &figures = *m_shown;
    QStringList lines{QStringLiteral("类别,金额,占比,笔数")};
    auto line = [&lines](const QString &name, bool isText, qint64 units, const QString &share, qint64 count) {
        lines.append(QStringList{csvField(name, isText), plainAmountText(units), share, QString::number(count)}
                         .join(QLatin1Char(',')));
    };
    for (const ReportGroup &group : figures.categories)
        line(categoryName(group.key), true, group.units, shareText(group.units, figures.units), group.count);
    line(QStringLiteral("合计"), false, figures.units, figures.units > 0 ? QStringLiteral("100.0%") : QStringLiteral("—"),
         figures.count);
    // A spreadsheet on a Chinese desktop reads UTF-8 only after a byte order mark.
    const QByteArray bytes = "\xEF\xBB\xBF" + (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    writeWhole(fileName, [&bytes](QSaveFile &file) { return file.write(bytes) == bytes.size(); });
}
