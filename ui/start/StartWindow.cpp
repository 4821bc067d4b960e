/*
 * Runs the start dialog for a folder with no ledger file in it, offering to create a new ledger
 * there or open an existing one. Both paths make the ledger's folder the process's current
 * directory, because the ledger is found there by the fixed name LedgerFileName. Accepting the
 * dialog reports success, and Quit rejects it. A chooser set through setLedgerChooser replaces the
 * file dialog for every StartWindow.
 */
#include "ui/start/StartWindow.h"
#include "ui_StartWindow.h"

#include "ui/common/Boxes.h"
#include "store/sqlite/NewLedger.h"
#include "store/api/StoreError.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

StartWindow::LedgerChooser &chooser()
{
    // A function-local static, so one chooser is shared by all windows; while it is empty,
    // btnOpenClick falls back to askLedgerFile.
    static StartWindow::LedgerChooser current;
    return current;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString askLedgerFile(QWidget *parent, const QString &folder)
{
    QFileDialog dialog(parent, QStringLiteral("打开账本"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(folder);
    dialog.setNameFilters({QStringLiteral("账本文件 (%1)").arg(LedgerFileName), QStringLiteral("所有文件 (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace

QString ledgerFolder()
{
    const QString chosen = qEnvironmentVariable("LEDGERINE_DIR");
    // A relative LEDGERINE_DIR is resolved against the current directory, and an unset one means
    // the current directory itself; cleanPath turns "data/../x" into "<current>/x".
    return QDir::cleanPath(QDir::current().absoluteFilePath(chosen.isEmpty() ? QStringLiteral(".") : chosen));
}

bool enterLedgerFolder()
{
    const QString folder = ledgerFolder();
    // The current directory changes first, so the relative file check looks in the new folder;
    // this returns false if either step fails.
    return QDir::setCurrent(folder) && QFileInfo::exists(LedgerFileName);
}

StartWindow::StartWindow(const QString &folder, QWidget *parent)
    : QDialog(parent), ui(new Ui::StartWindow), m_folder(folder)
{
    ui->setupUi(this);
    setWindowTitle(QApplication::applicationName());
    const bool chosen = !qEnvironmentVariable("LEDGERINE_DIR").isEmpty();
    ui->lblMissing->setText(QStringLiteral("在文件夹 %1%2中没有找到账本文件 %3。")
                                .arg(shown(m_folder), chosen ? QStringLiteral("（由 LEDGERINE_DIR 指定）") : QStringLiteral(" "),
                                     LedgerFileName));
    connectAction(ui->btnNew, &QPushButton::clicked, this, &StartWindow::btnNewClick);
    connectAction(ui->btnOpen, &QPushButton::clicked, this, &StartWindow::btnOpenClick);
    connect(ui->btnQuit, &QPushButton::clicked, this, &QDialog::reject);
    ui->btnNew->setFocus();
}

StartWindow::~StartWindow()
{
    delete ui;
}

void StartWindow::setLedgerChooser(LedgerChooser newChooser)
{
    chooser() = std::move(newChooser);
}

void StartWindow::btnNewClick()
{
    // mkpath also creates missing parent folders, and entering the folder lets makeNewLedger
    // create the file by its bare name.
    if (!QDir().mkpath(m_folder) || !QDir::setCurrent(m_folder))
        stopWithNotice(QStringLiteral("无法建立或进入文件夹 %1，没有新建账本。请检查它的访问权限，或打开已有的账本。")
                           .arg(shown(m_folder)));
    try {
        makeNewLedger(LedgerFileName, false);
    } catch (const StoreError &failure) {
        // The error is thrown again with the folder added, keeping the store's own message after a
        // line break.
        throw StoreError(QStringLiteral("没有能在文件夹 %1 中新建账本。\n%2").arg(shown(m_folder), failure.message()));
    }
    accept();
}

void StartWindow::btnOpenClick()
{
    // If the folder is missing, the home folder is offered instead.
    const QString offered = QFileInfo(m_folder).isDir() ? m_folder : QDir::homePath();
    // An empty result means the choice was cancelled.
    const QString file = chooser() ? chooser()(offered) : askLedgerFile(this, offered);
    if (file.isEmpty())
        return;
    const QFileInfo chosen(file);
    // The program finds its ledger, and keeps its backups, by this name in its folder.
    if (chosen.fileName() != LedgerFileName)
        stopWithNotice(QStringLiteral("账本文件的名字是 %1：程序在所在的文件夹里按这个名字找它，备份也按它命名。"
                                      "%2 不是这个名字，没有打开。请选择一个 %1；若这个文件确实是账本，请先把它改名为 %1 再打开。")
                           .arg(LedgerFileName, shown(file)));
    if (!chosen.isFile())
        stopWithNotice(QStringLiteral("找不到账本文件 %1，没有打开。").arg(shown(file)));
    // Entering the file's folder makes later lookups by LedgerFileName find the chosen file.
    if (!QDir::setCurrent(chosen.absolutePath()))
        stopWithNotice(QStringLiteral("无法进入文件夹 %1，没有打开账本。请检查它的访问权限。").arg(shown(chosen.absolutePath())));
    accept();
}
