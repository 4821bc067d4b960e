#pragma once

class QCoreApplication;

// Qt's own texts (standard buttons, context menus, file dialogs) in Simplified
// Chinese, to match the program's fixed Chinese texts whatever the desktop's
// language. Numbers and dates still follow the user's regional format.
// False when the translations are not installed; Qt then speaks English.
bool installQtTexts(QCoreApplication &app);
