#pragma once

#include "store/document/LedgerDocument.h"

#include "store/csv/CsvStore.h"
#include "store/csv/ImportPlan.h"

#include <QDialog>
#include <optional>

namespace Ui { class ImportWindow; }
class ImportRowsModel;
class RefusedRowsModel;

// The preview of a CSV import: what will be added, what is refused and why,
// and the rows the ledger already holds. It also remembers what the last
// import added (its records and the ledger they went into), for as long as
// the program runs, so it can be taken back.
class ImportWindow : public QDialog
{
    Q_OBJECT

public:
    ImportWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~ImportWindow() override;

    Ui::ImportWindow *ui;

    void showPlan(const ImportPlan &plan);
    void undoLastImport();

    // Handlers.
    void btnImportClick();
    void btnCancelClick();
    void chkSkipDuplicatesToggled();

    static constexpr int PreviewRows = 200;   // the first rows shown as they will be stored

private:
    ImportPlan m_plan;
    ImportRecord m_lastImport;
    ImportRowsModel *m_rows;
    ImportRowsModel *m_duplicates;
    RefusedRowsModel *m_refused;
    LedgerDocument &m_ledger;
};

extern ImportWindow *importWindow;
