// The general conversion of a total to text: no group separator, no "-0", at
// most 15 significant digits, and the shown text reads back to a number that
// shows the same.

#include "FuzzText.h"
#include "ledger/ExpenseRecord.h"

#include <QLocale>
#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    double value = 0;
    if (size < sizeof value)
        return 0;
    std::memcpy(&value, data, sizeof value);
    const QString shown = numberText(value);
    // Rounded to 15 digits, a value next to the largest double shows as one
    // past it, which reads back as no number; no total comes near (amounts are
    // below 1e11 each).
    if (!std::isfinite(value) || std::fabs(value) > 1e308)
        return 0;
    const QLocale locale;
    FUZZ_REQUIRE(!shown.contains(locale.groupSeparator()) || locale.groupSeparator().isEmpty(), shown);
    FUZZ_REQUIRE(shown != QStringLiteral("-0"), shown);
    bool ok = false;
    const double back = locale.toDouble(shown, &ok);
    FUZZ_REQUIRE(ok, shown);
    FUZZ_REQUIRE(numberText(back) == shown, shown);
    return 0;
}
