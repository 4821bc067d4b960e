#pragma once

#include "store/bills/BillPlan.h"
#include "store/bills/BillStore.h"
#include "store/engine/StoreError.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QPair>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Ui { class BillImportWindow; }
class BillLinesModel;
class BillRulesWindow;
class LedgerDocument;
class QTableView;

// Asks which bills to import; empty: the user cancelled. Tests answer instead of the dialog.
using BillFileChooser = std::function<QStringList()>;
void setBillFileChooser(BillFileChooser chooser);

// The preview of a bill import: per file the source and period found, the records to add
// (their categories editable, each with where it came from), lines that need the user's
// decision, refunds, skipped rows and why, payments the ledger already holds, likely
// bank/wallet pairs, a tick per row, and what the ledger gains. Reading and the ledger's
// look-ups run off the GUI thread; 导入 adds everything in one transaction, and the last
// import can be taken back.
class BillImportWindow : public QDialog
{
    Q_OBJECT

public:
    explicit BillImportWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~BillImportWindow() override;

    Ui::BillImportWindow *ui;

    // The 数据 menu's item: asks for files and previews them.
    void chooseFiles();
    // Starts reading the files off the GUI thread; previewShown() when done.
    void previewFiles(const QStringList &paths);
    void undoLastImport();
    // The order of the last import among all imports of this run (0: none), so the one
    // undo item takes back the latest.
    quint64 lastImportSerial() const { return m_lastImport ? m_importSerial : 0; }
    // What the last import added, for as long as the program runs.
    const std::optional<BillImport> &lastImport() const { return m_lastImport; }

    void btnChooseClick();
    void btnStopClick();
    void btnImportClick();
    void btnApplyPartyClick();
    void btnMakeRuleClick();
    void btnRulesClick();
    void previewRead();
    void rulesChanged();
    void categoryChosen(int line, const QString &category);
    void lineTicked(int line, bool ticked);

    BillLinesModel *records() const { return m_records; }
    BillLinesModel *pairs() const { return m_pairs; }

signals:
    void previewShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Fit::Columns sizes the columns to a new preview; Fit::Kept keeps the user's widths, row and scroll.
    enum class Fit { Columns, Kept };
    struct Outcome {
        std::optional<BillPlan> plan;
        std::optional<StoreError> failure;   // whole, so its kind still chooses the words
    };
    void showPlan(Fit fit);
    void showTotals();
    void fitFileSummary();
    QList<QPair<QTableView *, BillLinesModel *>> tables() const;
    // The line selected on the tab shown; stops with a notice when none that has a category is.
    int selectedLine() const;
    void setBusy(bool busy);

    LedgerDocument &m_ledger;
    BillPlan m_plan;
    QList<BillRule> m_rules;
    BillLinesModel *m_records;
    BillLinesModel *m_asks;
    BillLinesModel *m_refunds;
    BillLinesModel *m_skipped;
    BillLinesModel *m_inLedger;
    BillLinesModel *m_pairs;
    BillRulesWindow *m_rulesWindow = nullptr;
    QFutureWatcher<Outcome> m_reading;
    std::shared_ptr<std::atomic_bool> m_stop;
    std::optional<BillImport> m_lastImport;
    bool m_stale = false;   // the ledger changed after the preview was read
    quint64 m_importSerial = 0;
};

extern BillImportWindow *billImportWindow;
