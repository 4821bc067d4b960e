#pragma once

class QThreadPool;

// The pool for the ledger's long work off the GUI thread (looks over the
// file, reports, month totals, copies, imports). Qt's own painting hands
// pieces of large fills to the global pool and waits for them, so a long
// read there held every repaint of the window until it ended.
QThreadPool *ledgerWorkers();
