#pragma once

#include <QString>
#include <functional>

class QWidget;

// One question for every file the program writes where the user says
// (a picture, a table, a CSV export, a backup).
struct SaveFileQuestion {
    QString title;        // the dialog's caption: "保存图片"
    QString fileName;     // the name offered: "统计报表 2024年5月.png"
    QString folder;       // where it is offered while none is remembered
    QString rememberAs;   // the folder chosen last under this key is offered next time; empty: always folder
    QString filter;       // "PNG 图片 (*.png)": a name without one of its suffixes gets the first
    QString option;       // a check box under the file's name; empty: none
    bool optionChecked = false;
    bool optionEnabled = true;
};

struct SaveFileAnswer {
    QString fileName;   // empty: the user cancelled
    bool option = false;
};

// What the dialog gives back, the dialog's own check of that very name included:
// given the question and the path it offered.
using SaveFileChooser = std::function<SaveFileAnswer(const SaveFileQuestion &question, const QString &offered)>;
// Tests answer in place of the dialog; an empty chooser restores it.
void setSaveFileChooser(SaveFileChooser chooser);

// Asks where to save. The filter's suffix is added to a name typed without it,
// and when that makes the name of a file already there, the user is asked
// before it is replaced (no: the dialog again). standIn, when given, answers
// in place of the dialog and the chooser above.
SaveFileAnswer askSaveFile(QWidget *parent, const SaveFileQuestion &question, const SaveFileChooser &standIn = {});

// The name as it will be written: the filter's first suffix added unless it ends in one of them.
QString withFilterSuffix(const QString &fileName, const QString &filter);
