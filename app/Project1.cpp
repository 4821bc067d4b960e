/*
 * Starts the application: store features are installed before the QApplication exists, then the
 * name, version, skin, Qt texts and desktop entry are set. The arguments choose a server ledger,
 * or a refusal that exits with code 2. Without either a server or a ledger folder, the start
 * window decides whether to go on. Forms are created around the chosen location, and freed after
 * the event loop returns.
 */
#include "store/document/StoreFeatures.h"
#include "ui/common/DesktopEntry.h"
#include "ui/common/Forms.h"
#include "ui/common/ProjectVersion.h"
#include "ui/common/QtTexts.h"
#include "ui/common/Skin.h"
#include "ui/common/Boxes.h"
#include "ui/start/LedgerChoice.h"
#include "ui/start/StartWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    installStoreFeatures();
    QApplication app(argc, argv);
    // Every box is captioned with the application name.
    QApplication::setApplicationName(Project::ApplicationName);
    QApplication::setApplicationVersion(Project::Version);
    applySkin(app);
    installQtTexts(app);
    joinDesktopEntry();
    QString refusal;
    // An empty result with no refusal text is not an error: it leads to the local ledger path
    // below.
    const std::optional<Location> server = chosenServerLedger(QApplication::arguments(), &refusal);
    if (!refusal.isEmpty()) {
        showErrorReport(refusal);
        return 2;
    }
    // Without a ledger the one window is the choice to make or open one.
    if (!server && !enterLedgerFolder()) {
        StartWindow start(ledgerFolder());
        if (start.exec() != QDialog::Accepted)
            return 0;
    }
    // Without a server, the forms open the file location named here.
    CreateForms(server.value_or(Location::file(QStringLiteral("qian.mdb"))));
    Form1->show();
    const int result = app.exec();
    FreeForms();
    return result;
}
