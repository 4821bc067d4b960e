#pragma once

#include "store/document/LedgerDocument.h"

#include <QDateTime>
#include <QList>
#include <QTimer>
#include <QDialog>

namespace Ui { class BackupWindow; }

// The ledger's backups: a copy saved anywhere now, the dated copies listed
// with what each holds, and any of them (or any ledger file) brought back.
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
    void summarizeNextRow();
    QString backupFolder() const;

    QStringList m_paths;
    QList<QDateTime> m_moments;
    int m_nextSummary = 0;
    QTimer m_summaries;
    LedgerDocument &m_ledger;
};

extern BackupWindow *backupWindow;
