#include "ui/common/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtDebug>

bool installQtTexts(QCoreApplication &app)
{
    // The file name is fixed rather than taken from QLocale: the program's
    // own texts are Chinese on every desktop, so Qt's must be too.
    auto *translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qWarning("Qt's Chinese texts (qtbase_zh_CN.qm) are missing from %s; install qt6-translations-l10n.",
                 qPrintable(folder));
        delete translator;
        return false;
    }
    return app.installTranslator(translator);
}
