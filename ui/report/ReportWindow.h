#pragma once

#include "store/document/LedgerDocument.h"
#include "store/engine/StoreError.h"

#include "store/report/ReportQuery.h"

#include <QFutureWatcher>
#include <QDialog>

#include <optional>

namespace Ui { class ReportWindow; }
class CategoryTableModel;
class ReportBudgets;

// Where the money went in a period: figures, categories with a donut chart,
// totals over time as bars, and a click on any of them lists its records in
// the main grid. Reports are read off the GUI thread, on a connection of
// their own, so a lifetime of records never freezes the window.
class ReportWindow : public QDialog
{
    Q_OBJECT

public:
    ReportWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~ReportWindow() override;

    Ui::ReportWindow *ui;


    // The donut shows this many categories; the rest is one slice, "其余类别".
    static constexpr int PieSlices = 8;

    // What the save buttons write, once a file name is chosen.
    void saveChartsTo(const QString &fileName);
    void exportTableTo(const QString &fileName);

    // Handlers.
    void cbbPeriodChange();
    void datesEdited();
    void btnApplyClick();
    void btnSaveImageClick();
    void btnExportClick();
    void categoryChosen(int row);
    void otherCategoriesChosen();
    void barChosen(int index);

    // Shows figures already read (the bench times this GUI-thread part of a period switch).
    void display(const ReportFigures &figures);

signals:
    // A report has been read and is on the screen.
    void reportShown();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void request(const ReportRequest &request);
    void requestWithPrevious(const QDate &from, const QDate &to, bool byMonths, const QDate &today);
    void reportRead();
    void ledgerChanged(const LedgerChange &change);
    void fillTable(const ReportFigures &figures, const ReportBudgets &budgets);
    void refreshBudgets();
    void drawPie(const ReportFigures &figures);
    void drawBars(const ReportFigures &figures);
    // Names as many months or years beneath the bars as fit the chart's width.
    void labelBars();
    void requireReport() const;
    std::pair<QDate, QDate> barRange(int index) const;

    struct Outcome {
        ReportFigures figures;
        std::optional<StoreError> failure;   // whole, so its kind still chooses the words
    };
    QFutureWatcher<Outcome> m_reading;
    std::optional<ReportRequest> m_asked;     // the report shown or being read, asked again when its records change
    std::optional<ReportRequest> m_waiting;   // asked for while another report was being read
    std::optional<ReportFigures> m_shown;
    CategoryTableModel *m_categories;
    LedgerDocument &m_ledger;
};

extern ReportWindow *reportWindow;
