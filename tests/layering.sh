#!/bin/sh
# The store's layering, checked on the sources: the SQLite engine is the only
# code that speaks to SQLite's library, and the engine (with the interface
# above it) calls no feature. The tests and the benchmark are left out: they
# play another program writing the file, or time the library itself.
# Usage: layering.sh <source folder>
cd "${1:?source folder}" || exit 2
status=0
program="ledger store texts phone web ui app tools fuzz"
code() {
    find $program -path tools/bench -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort
}

# SqliteNative.h is the engine's own way into sqlite3.h.
found=$(code | grep -v '^store/sqlite/' |
    xargs -r grep -lE '#[[:space:]]*include[[:space:]]*([<"]sqlite3\.h[>"]|"store/sqlite/SqliteNative\.h")')
if [ -n "$found" ]; then
    echo "sqlite3.h is included outside store/sqlite:"
    echo "$found"
    status=1
fi

found=$(code | grep -v '^store/sqlite/' | grep '\.h$' | xargs -r grep -HnE 'struct[[:space:]]+sqlite3(_stmt|_backup)?[[:space:];]')
if [ -n "$found" ]; then
    echo "A header outside store/sqlite declares the engine's types:"
    echo "$found"
    status=1
fi

features='backup|bills|budget|csv|document|find|grid|quickentry|recurring|report'
found=$(code | grep -E '^store/(sqlite|api)/' | xargs -r grep -HnE "#[[:space:]]*include[[:space:]]*\"store/($features)/")
if [ -n "$found" ]; then
    echo "The engine or the interface includes a feature:"
    echo "$found"
    status=1
fi

[ $status -eq 0 ] && echo "layering: sound"
exit $status
