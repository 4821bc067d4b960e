#pragma once

// Gives the engine what the features add to its own work: the look over the
// side tables at each opening, the side tables of a new ledger and the bill
// import's. Called once at the start of every program (again changes nothing),
// before the first ledger is opened or made.
void installStoreFeatures();
