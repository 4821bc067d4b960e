#pragma once

class QDialog;
class QPushButton;
class QWidget;

// Keyboard habits of every dialog: Enter acts on the focused button only
// (never from inside a box, where it would store a half-finished record), and
// Tab leaves a date picker for the next box instead of walking its year, month and day.
void useDialogKeys(QDialog *dialog);

// In the query dialogs, which only read, Enter in an input presses the button
// of its row rather than whichever button the dialog made its default.
void pressOnEnter(QWidget *input, QPushButton *button);
