#include "ui/common/SaveFile.h"

#include "ui/common/Boxes.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHash>
#include <QRegularExpression>

namespace {

SaveFileChooser &chooser()
{
    static SaveFileChooser current;
    return current;
}

// Folders chosen during this run, by the question's rememberAs.
QHash<QString, QString> &rememberedFolders()
{
    static QHash<QString, QString> folders;
    return folders;
}

QStringList filterSuffixes(const QString &filter)
{
    QStringList suffixes;
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([^\\s()*;]+)"));
    for (const QRegularExpressionMatch &match : pattern.globalMatch(filter))
        suffixes.append(match.captured(1));
    return suffixes;
}

SaveFileAnswer askWithDialog(QWidget *parent, const SaveFileQuestion &question, const QString &offered)
{
    QFileDialog dialog(parent, question.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(question.filter);
    // The dialog adds the suffix to a name with no dot and asks about that name itself.
    dialog.setDefaultSuffix(filterSuffixes(question.filter).value(0));
    // A folder that is not there (no Pictures folder yet) would make the dialog
    // open wherever any file dialog was last: the nearest folder that is.
    QString folder = QFileInfo(offered).absolutePath();
    while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    dialog.setDirectory(folder);
    dialog.selectFile(QFileInfo(offered).fileName());
    QCheckBox *option = nullptr;
    if (!question.option.isEmpty()) {
        // The platform's own dialog has no room for the check box.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        option = new QCheckBox(question.option, &dialog);
        option->setChecked(question.optionChecked);
        option->setEnabled(question.optionEnabled);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
            grid->addWidget(option, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return {dialog.selectedFiles().constFirst(), option ? option->isChecked() : question.optionChecked};
}

} // namespace

void setSaveFileChooser(SaveFileChooser newChooser)
{
    chooser() = std::move(newChooser);
}

QString withFilterSuffix(const QString &fileName, const QString &filter)
{
    const QStringList suffixes = filterSuffixes(filter);
    if (suffixes.isEmpty())
        return fileName;
    for (const QString &suffix : suffixes) {
        if (fileName.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive))
            return fileName;
    }
    return fileName + (fileName.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) + suffixes.first();
}

SaveFileAnswer askSaveFile(QWidget *parent, const SaveFileQuestion &question, const SaveFileChooser &standIn)
{
    const QString folder = rememberedFolders().value(question.rememberAs, question.folder);
    QString offered = QDir(folder).filePath(question.fileName);
    for (;;) {
        SaveFileAnswer answer = standIn ? standIn(question, offered)
            : chooser()                 ? chooser()(question, offered)
                                        : askWithDialog(parent, question, offered);
        if (answer.fileName.isEmpty())
            return {};
        const QString chosen = answer.fileName;
        answer.fileName = withFilterSuffix(chosen, question.filter);
        // The answer said yes to replacing the name as typed, not the one with the suffix added.
        if (answer.fileName != chosen && QFileInfo::exists(answer.fileName)
            && !confirm(QStringLiteral("文件 %1 已经存在，要替换它吗？\n选“否”可以换一个文件名。")
                            .arg(QDir::toNativeSeparators(answer.fileName)),
                        parent)) {
            offered = answer.fileName;
            continue;
        }
        if (!question.rememberAs.isEmpty())
            rememberedFolders().insert(question.rememberAs, QFileInfo(answer.fileName).absolutePath());
        return answer;
    }
}
