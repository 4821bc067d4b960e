#pragma once

#include "store/document/LedgerDocument.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QTimer>
#include <QDialog>

#include <memory>

namespace Ui { class BackupWindow; }

// The ledger's backups: a copy saved anywhere now, the dated copies listed
// with what each is and holds, and any of them (or any ledger file) brought
// back. Copying, reading and checking run on a worker; the window waits for
// them with progress (and 取消 where it is safe), never frozen.
class BackupWindow : public QDialog
{
    Q_OBJECT

public:
    BackupWindow(LedgerDocument &ledger, QWidget *parent = nullptr);
    ~BackupWindow() override;

    Ui::BackupWindow *ui;

    // Lists the backups again; what each holds is read row by row afterwards.
    void refresh();
    // "立即备份…": a copy of the ledger saved where the user says.
    void backUpNow();
    // Checks `file`, asks, and puts a copy of it in place of the ledger.
    void restoreFrom(QString file, QDateTime when);   // by value: the list is read again before the end
    // The backup folder in the file manager.
    void openFolder();

    void btnRestoreClick();
    void btnPickFileClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Summaries;
    void showSummaries();
    void stopSummaries();
    QString backupFolder() const;

    QStringList m_paths;
    QList<QDateTime> m_moments;
    // What each copy holds, read on a worker and shown as the rows come.
    std::shared_ptr<Summaries> m_summaryWork;
    QFuture<void> m_summaryRun;
    QTimer m_summaries;
    LedgerDocument &m_ledger;
};
