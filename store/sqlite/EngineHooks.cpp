/*
 * Keeps the program's one set of feature hooks in a function-local static: install replaces it,
 * and installed hands it out or stops the program when none was given.
 */
#include "store/sqlite/EngineHooks.h"

#include <QtGlobal>

#include <optional>

namespace EngineHooks {

namespace {

std::optional<Hooks> &hooks()
{
    static std::optional<Hooks> instance;
    return instance;
}

} // namespace

void install(Hooks given)
{
    hooks() = std::move(given);
}

const Hooks &installed()
{
    if (!hooks())
        qFatal("The store's features were not installed: call installStoreFeatures() at the start of the program.");
    return *hooks();
}

} // namespace EngineHooks
