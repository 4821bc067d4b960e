#pragma once

class QDialog;

// Keyboard habits of the record dialogs: Enter acts on the focused button only
// (never from inside a box, where it would store a half-finished record), and
// Tab leaves a date picker for the next box instead of walking its year, month and day.
void useDialogKeys(QDialog *dialog);
