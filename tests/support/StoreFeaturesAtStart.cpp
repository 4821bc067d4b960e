// Linked into every test program as an object of its own (never dropped from
// an archive): the store's features are installed when the application starts,
// as the program's main() does.
#include "store/document/StoreFeatures.h"

#include <QCoreApplication>

Q_COREAPP_STARTUP_FUNCTION(installStoreFeatures)
