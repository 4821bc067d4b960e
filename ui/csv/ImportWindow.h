#pragma once

#include "store/document/LedgerDocument.h"

#include "store/csv/CsvStore.h"
#include "store/csv/ImportPlan.h"

#include <QWidget>
#include <optional>

namespace Ui { class ImportWindow; }
class ImportRowsModel;
class RefusedRowsModel;

// The preview of a CSV import: what will be added, what is refused and why,
// and the rows the ledger already holds. It also remembers what the last
// import added, for as long as the program runs, so it can be taken back.
class ImportWindow : public QWidget
{
    Q_OBJECT

public:
    ImportWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~ImportWindow() override;

    Ui::ImportWindow *ui;

    void showPlan(const ImportPlan &plan);
    void undoLastImport();
    // The order of the last import among all imports of this run (0: none).
    quint64 lastImportSerial() const { return m_lastImport ? m_importSerial : 0; }

    // Handlers.
    void btnImportClick();
    void btnCancelClick();
    void chkSkipDuplicatesToggled();

    static constexpr int PreviewRows = 200;   // the first rows shown as they will be stored

private:
    ImportPlan m_plan;
    std::optional<CsvStore::Added> m_lastImport;
    quint64 m_importSerial = 0;
    ImportRowsModel *m_rows;
    ImportRowsModel *m_duplicates;
    RefusedRowsModel *m_refused;
    LedgerDocument &m_ledger;
};

extern ImportWindow *importWindow;
