#pragma once
#include "store/engine/StoreError.h"

#include <QString>

// What the user reads for a failure of the store: the one table of words for
// each kind, with the engine's own text after them. A failure that already
// carries its sentence keeps it.
QString storeFailureText(const StoreError &error);
