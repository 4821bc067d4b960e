#pragma once

class QApplication;

// One look for every window: the program's font and its style sheet.
void applySkin(QApplication &app);
