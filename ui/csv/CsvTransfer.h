#pragma once

#include <QString>
#include <functional>

// The 数据 menu's CSV items: export the listed or all records, and read a
// file into the import preview.

struct ExportTarget {
    QString fileName;          // empty: the user cancelled
    bool listedOnly = false;   // only the records the grid lists now
};
// Asks where to export; listed is how many records the grid lists (-1: it lists no records).
using ExportChooser = std::function<ExportTarget(qint64 listed)>;
// Asks which file to import; empty: the user cancelled.
using ImportChooser = std::function<QString()>;
// Tests answer the file questions instead of the real dialogs; empty choosers restore them.
void setFileChoosers(ExportChooser exportChooser, ImportChooser importChooser);

class ImportWindow;
class LedgerDocument;
class QWidget;
void exportCsv(LedgerDocument &ledger, QWidget *parent);
// Reads the chosen file into the import window, made only once a file is chosen.
void importCsv(const std::function<ImportWindow &()> &window);
