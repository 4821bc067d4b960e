#include "ui/backup/BackupWindow.h"
#include "ui_BackupWindow.h"

#include "ui/common/Boxes.h"
#include "ledger/Money.h"
#include "ui/common/Shell.h"
#include "store/backup/BackupKeeper.h"
#include "store/backup/LedgerCopy.h"
#include "store/backup/LedgerRestore.h"
#include "store/engine/StoreError.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QUrl>

BackupWindow *backupWindow = nullptr;

namespace {

QString momentText(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

BackupWindow::BackupWindow(LedgerDocument &ledger, QWidget *parent)
    : QDialog(parent), ui(new Ui::BackupWindow), m_ledger(ledger)
{
    ui->setupUi(this);
    ui->tblBackups->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->tblBackups->horizontalHeader()->setStretchLastSection(true);
    m_summaries.setSingleShot(true);
    connect(&m_summaries, &QTimer::timeout, this, &BackupWindow::summarizeNextRow);
    connectAction(ui->btnRestore, &QPushButton::clicked, this, &BackupWindow::btnRestoreClick);
    connectAction(ui->btnPickFile, &QPushButton::clicked, this, &BackupWindow::btnPickFileClick);
    connectAction(ui->btnOpenFolder, &QPushButton::clicked, this, &BackupWindow::openFolder);
    connect(ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->tblBackups, &QTableWidget::cellDoubleClicked, this,
            [this] { runAction([this] { btnRestoreClick(); }); });
}

BackupWindow::~BackupWindow()
{
    delete ui;
}

QString BackupWindow::backupFolder() const
{
    return BackupKeeper::folderOf(m_ledger.connection().fileName());
}

void BackupWindow::showEvent(QShowEvent *event)
{
    refresh();
    QDialog::showEvent(event);
}

void BackupWindow::refresh()
{
    const QString folder = backupFolder();
    ui->lblWhere->setText(QStringLiteral("备份保存在：%1").arg(QDir::toNativeSeparators(folder)));
    const QList<BackupKeeper::Backup> backups = BackupKeeper::backups(folder);
    m_paths.clear();
    m_moments.clear();
    ui->tblBackups->setRowCount(0);
    for (const BackupKeeper::Backup &backup : backups) {
        const int row = ui->tblBackups->rowCount();
        ui->tblBackups->insertRow(row);
        ui->tblBackups->setItem(row, 0, cell(momentText(backup.when)));
        ui->tblBackups->setItem(row, 1, cell(QStringLiteral("…"), Qt::AlignRight | Qt::AlignVCenter));
        ui->tblBackups->setItem(row, 2, cell(QStringLiteral("…"), Qt::AlignRight | Qt::AlignVCenter));
        ui->tblBackups->setItem(row, 3, cell(QLocale().formattedDataSize(backup.bytes), Qt::AlignRight | Qt::AlignVCenter));
        m_paths.append(backup.path);
        m_moments.append(backup.when);
    }
    if (!backups.isEmpty())
        ui->tblBackups->selectRow(0);
    // Reading what each copy holds takes a moment per copy: one row at a time,
    // between the window's events.
    m_nextSummary = 0;
    m_summaries.start(0);
}

void BackupWindow::summarizeNextRow()
{
    if (m_nextSummary >= m_paths.size())
        return;
    const int row = m_nextSummary++;
    try {
        const LedgerRestore::Summary summary = LedgerRestore::summary(m_paths[row]);
        ui->tblBackups->item(row, 1)->setText(QLocale().toString(summary.records));
        ui->tblBackups->item(row, 2)->setText(moneyText(summary.total));
    } catch (const StoreError &) {
        ui->tblBackups->item(row, 1)->setText(QStringLiteral("无法读取"));
        ui->tblBackups->item(row, 2)->setText(QString());
    }
    m_summaries.start(0);
}

void BackupWindow::btnRestoreClick()
{
    const int row = ui->tblBackups->currentRow();
    if (row < 0 || row >= m_paths.size())
        stopWithNotice(QStringLiteral("请先在列表中选中一份备份。"));
    restoreFrom(m_paths[row], m_moments[row]);
}

void BackupWindow::btnPickFileClick()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("选择要恢复的账本文件"), backupFolder(),
                                                      QStringLiteral("账本文件 (*.mdb *.db *.sqlite);;所有文件 (*)"));
    if (file.isEmpty())
        return;
    restoreFrom(file, QFileInfo(file).lastModified());
}

void BackupWindow::restoreFrom(QString file, QDateTime when)
{
    // A damaged or foreign file is refused here, before anything changes.
    const LedgerRestore::Summary summary = LedgerRestore::check(file, m_ledger.connection().fileName());
    const QString question = QStringLiteral("要把账本恢复成 %1 的备份吗？\n这份备份有 %2 条记录，合计 %3。\n"
                                            "当前的账本会先保存到备份文件夹 %4。")
                                 .arg(momentText(when), QLocale().toString(summary.records), moneyText(summary.total),
                                      QDir::toNativeSeparators(backupFolder()));
    if (!confirm(question, QStringLiteral("恢复备份"), this))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString kept;
    try {
        m_ledger.clearList();
        kept = LedgerRestore::restore(m_ledger.connection(), file);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        // The ledger is as it was: show it again before saying why.
        runAction([this] { m_ledger.listAll(); });
        refresh();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // The file under the ledger's name is a new one: open it afresh.
    m_ledger.connection().close();
    m_ledger.connection().ensureOpen();
    m_ledger.listAll();
    refresh();
    showNotice(QStringLiteral("账本已恢复成 %1 的备份，共 %2 条记录。\n恢复前的账本保存在 %3。")
                   .arg(momentText(when), QLocale().toString(summary.records), QDir::toNativeSeparators(kept)));
}

void BackupWindow::backUpNow()
{
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("qian-%1.mdb").arg(BackupKeeper::now().toString(QStringLiteral("yyyy-MM-dd"))));
    const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("备份账本"), suggested,
                                                        QStringLiteral("账本文件 (*.mdb)"));
    if (target.isEmpty())
        return;
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(m_ledger.connection().fileName()).absoluteFilePath())
        stopWithNotice(QStringLiteral("不能把账本备份到它自己上面，请换一个文件名。"));
    LedgerCopy copy(m_ledger.connection(), target + QStringLiteral(".part"));
    QProgressDialog progress(QStringLiteral("正在备份账本…"), QStringLiteral("取消"), 0, 1000, this);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(300);
    while (!copy.stepFor(BackupKeeper::SliceMilliseconds)) {
        if (copy.pageCount() > 0)
            progress.setValue(int(1000LL * (copy.pageCount() - copy.remainingPages()) / copy.pageCount()));
        QApplication::processEvents();
        if (progress.wasCanceled())
            return;   // the unfinished copy is removed with it
    }
    copy.sync();
    copy.publish(target);
    progress.reset();
    showNotice(QStringLiteral("账本已备份到 %1。").arg(QDir::toNativeSeparators(target)));
}

void BackupWindow::openFolder()
{
    const QString folder = backupFolder();
    if (!QDir().mkpath(folder))
        stopWithNotice(QStringLiteral("无法建立备份文件夹 %1，请检查账本所在文件夹的写入权限。").arg(QDir::toNativeSeparators(folder)));
    openInBrowser(QUrl::fromLocalFile(folder));
}
