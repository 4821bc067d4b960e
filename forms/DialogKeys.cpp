/*
 * Installs one key filter on a record dialog and on each of its date pickers. Return or Enter that
 * reaches the dialog itself is swallowed. Tab and Backtab pressed in a picker are resent to the
 * dialog as new key events, so focus moves on instead of stepping through the picker's sections.
 */
#include "forms/DialogKeys.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QKeyEvent>

namespace {

class DialogKeys : public QObject
{
public:
    // Parented to the dialog, the filter is deleted together with it.
    explicit DialogKeys(QDialog *dialog) : QObject(dialog), m_dialog(dialog) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // A focused button takes Enter itself; what reaches the dialog came from a box.
        if (watched == m_dialog)
            return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            QKeyEvent toDialog(QEvent::KeyPress, key->key(), key->modifiers());
            QCoreApplication::sendEvent(m_dialog, &toDialog);
            return true;
        }
        return false;
    }

private:
    QDialog *m_dialog;
};

} // namespace

void useDialogKeys(QDialog *dialog)
{
    auto *keys = new DialogKeys(dialog);
    dialog->installEventFilter(keys);
    // Only pickers that already exist at this call get the filter.
    for (QDateEdit *picker : dialog->findChildren<QDateEdit *>())
        picker->installEventFilter(keys);
}
