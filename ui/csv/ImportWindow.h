#pragma once

#include "store/document/LedgerDocument.h"
#include "store/engine/StoreError.h"

#include "store/csv/CsvStore.h"
#include "store/csv/ImportPlan.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <optional>

class QProgressDialog;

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

    // Reads a file off the GUI thread, with progress and 取消, and shows its plan when read.
    void readFile(const QString &fileName);
    bool isReading() const { return m_reading.isRunning(); }
    void cancelReading();
    void showPlan(ImportPlan plan);
    void undoLastImport();
    // The order of the last import among all imports of this run (0: none).
    quint64 lastImportSerial() const { return m_lastImport.isEmpty() ? 0 : m_importSerial; }

    // Handlers.
    void btnImportClick();
    void btnCancelClick();
    void chkSkipDuplicatesToggled();

    static constexpr int PreviewRows = 200;   // the first rows shown as they will be stored

signals:
    // A file has been read (or its reading ended otherwise): the preview shows its plan.
    void readingDone();

private:
    void fileRead();

    struct ReadOutcome {
        ImportPlan plan;
        std::optional<StoreError> failure;   // whole, so its kind still chooses the words
    };
    QFutureWatcher<ReadOutcome> m_reading;
    QPointer<QProgressDialog> m_progress;
    bool m_undone = false;   // the last import was taken back already
    ImportPlan m_plan;
    ImportRecord m_lastImport;
    quint64 m_importSerial = 0;
    ImportRowsModel *m_rows;
    ImportRowsModel *m_duplicates;
    RefusedRowsModel *m_refused;
    LedgerDocument &m_ledger;
};

extern ImportWindow *importWindow;
