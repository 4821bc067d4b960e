/*
 * Runs the 数据 menu's CSV export and chooses the file for the CSV import. The export asks for a
 * target, either in a dialog or through a test chooser. CsvExport then writes into a QSaveFile
 * under a progress dialog that can cancel the write, and the file is committed only when complete.
 * The import picks a file the same two ways and passes it to the global importWindow's readFile.
 * The two choosers are file-wide state set by setFileChoosers.
 */
#include "ui/csv/CsvTransfer.h"

#include "ui/common/Boxes.h"
#include "ui/common/SaveFile.h"
#include "ui/csv/ImportWindow.h"
#include "store/csv/CsvExport.h"
#include "store/document/LedgerDocument.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QProgressDialog>
#include <QSaveFile>
#include <algorithm>

namespace {

// Empty until setFileChoosers supplies one; while empty, the real dialogs are shown.
ExportChooser exportChooser;
ImportChooser importChooser;

ExportTarget askExportFile(qint64 listed)
{
    SaveFileQuestion question;
    question.title = QStringLiteral("导出 CSV");
    question.fileName = QStringLiteral("账本.csv");
    question.folder = QDir::currentPath();
    question.rememberAs = QStringLiteral("csv-export");
    question.filter = QStringLiteral("CSV 文件 (*.csv)");
    // The option text shows the listed count in the locale's format, for example 1234 as "1,234".
    // At -1 it says that everything will be exported instead.
    question.option = listed >= 0 ? QStringLiteral("只导出列表中显示的 %1 条记录（不选则导出全部记录）(&L)").arg(QLocale().toString(listed))
                                  : QStringLiteral("只导出列表中显示的记录（现在列表中没有记录，将导出全部记录）(&L)");
    // With nothing listed, the option starts unchecked and cannot be changed.
    question.optionChecked = listed >= 0;
    question.optionEnabled = listed >= 0;
    // An empty standIn lets askSaveFile show its dialog. With a test chooser, the question is
    // ignored and the chooser's ExportTarget is repacked as a SaveFileAnswer.
    SaveFileChooser standIn;
    if (exportChooser) {
        standIn = [listed](const SaveFileQuestion &, const QString &) {
            const ExportTarget target = exportChooser(listed);
            return SaveFileAnswer{target.fileName, target.listedOnly};
        };
    }
    const SaveFileAnswer answer = askSaveFile(QApplication::activeWindow(), question, standIn);
    return {answer.fileName, answer.option};
}

QString askImportFile()
{
    QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("导入 CSV"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("所有文件 (*)")});
    // Cancelling, or accepting with no selection, gives an empty name, which importCsv takes as
    // cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace

void setFileChoosers(ExportChooser exporting, ImportChooser importing)
{
    // Moving in empty functions brings the dialogs back.
    exportChooser = std::move(exporting);
    importChooser = std::move(importing);
}

void exportCsv(LedgerDocument &ledger, QWidget *parent)
{
    CsvExport source(ledger);
    // The listed count is asked first so the question can offer the listed-only option.
    const ExportTarget target = askExportFile(source.listedCount());
    // An empty name means the user cancelled: no file is opened.
    if (target.fileName.isEmpty())
        return;
    // The count for the chosen scope sets the progress range and the opening message.
    const qint64 total = source.count(target.listedOnly);

    // Written under a temporary name beside the target and renamed only when
    // complete: a stopped or failed export leaves an existing file as it was.
    QSaveFile file(target.fileName);
    // Failing to open stops before anything is written; no file at the target is touched.
    if (!file.open(QIODevice::WriteOnly))
        stopWithNotice(QStringLiteral("无法在这个位置写入文件 %1，没有导出。请换一个文件夹或检查写入权限。\n(%2)")
                           .arg(QDir::toNativeSeparators(target.fileName), file.errorString()));
    QProgressDialog progress(QStringLiteral("正在导出 %1 条记录…").arg(QLocale().toString(total)),
                             QStringLiteral("取消"), 0, int(total), parent);
    progress.setWindowModality(Qt::WindowModal);
    // The dialog appears only if the export lasts longer than 500 ms.
    progress.setMinimumDuration(500);
    qint64 written = 0;
    qint64 repaired = 0;
    // The callback keeps the latest count in written, so the final notice reports the rows
    // actually written. Returning false after 取消 tells write to stop, and the shown value never
    // passes total.
    const bool complete = source.write(target.listedOnly, file, [&progress, &written, total](qint64 done) {
        written = done;
        progress.setValue(int(std::min(done, total)));
        return !progress.wasCanceled();
    }, &repaired);
    // Hides the progress dialog before any notice is shown.
    progress.reset();
    if (!complete) {
        // Drops the temporary file, so the commit never happens and the target stays as it was.
        file.cancelWriting();
        stopWithNotice(QStringLiteral("导出已取消，没有写出文件。"));
    }
    // The commit replaces the target only now; if it fails, the earlier file with that name
    // remains.
    if (!file.commit())
        stopWithNotice(QStringLiteral("无法保存文件 %1，没有导出（原有的同名文件不受影响）。请检查磁盘空间和写入权限后再试。\n(%2)")
                           .arg(QDir::toNativeSeparators(target.fileName), file.errorString()));
    QString notice = QStringLiteral("已把 %1 条记录导出到 %2。")
                         .arg(QLocale().toString(written), QDir::toNativeSeparators(target.fileName));
    // write counts the records whose text it had to replace through the repaired pointer.
    if (repaired > 0)
        notice += QStringLiteral("\n其中 %1 条记录含有不是 UTF-8 的文字（由别的程序写入），已写成替换字符“\uFFFD”，"
                                 "文件可以再导入；账本中的记录没有改变。").arg(QLocale().toString(repaired));
    showNotice(notice);
}

void importCsv(LedgerDocument &)
{
    // The test chooser wins if set; an empty name returns before importWindow is touched.
    const QString fileName = importChooser ? importChooser() : askImportFile();
    if (fileName.isEmpty())
        return;
    // Uses the global importWindow; readFile only starts a background read, and the preview
    // appears when it finishes.
    importWindow->readFile(fileName);
}
