/*
 * Two event filters for dialogs. One, on a dialog and its date pickers, swallows Enter that
 * reaches the dialog itself and hands Tab from a picker to the dialog. The other, on a single
 * input, turns Enter into a click on a given button.
 */
#include "ui/common/DialogKeys.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

namespace {

class DialogKeys : public QObject
{
public:
    // The dialog is the parent, so the filter is deleted with it.
    explicit DialogKeys(QDialog *dialog) : QObject(dialog), m_dialog(dialog) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // A focused button takes Enter itself; what reaches the dialog came from a box.
        if (watched == m_dialog)
            return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // A fresh key press sent to the dialog arrives with watched equal to m_dialog and a Tab
        // key, so this filter returns false for it and the dialog moves focus to the next box;
        // returning true drops the original press inside the picker.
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
    // Only date pickers that exist at this call get the filter; one added later walks its sections
    // on Tab.
    for (QDateEdit *picker : dialog->findChildren<QDateEdit *>())
        picker->installEventFilter(keys);
}

namespace {

class EnterPresses : public QObject
{
public:
    // Parented to the input, so the filter goes when the input does.
    EnterPresses(QWidget *input, QPushButton *button) : QObject(input), m_button(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPushButton *m_button;
};

} // namespace

void pressOnEnter(QWidget *input, QPushButton *button)
{
    // The inner edit ignores Enter, so it reaches the input itself.
    input->installEventFilter(new EnterPresses(input, button));
}
