// Identifiers, years and months as typed: anything accepted is a number of
// ASCII or full-width digits, and the value is the one those digits say.

#include "FuzzText.h"
#include "ledger/ExpenseRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const std::optional<qint64> number = parseWholeNumber(text);
    if (!number)
        return 0;
    QString digits = halfWidthText(text).trimmed();
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    bool ok = false;
    FUZZ_REQUIRE(digits.toLongLong(&ok) == *number && ok, text);
    return 0;
}
