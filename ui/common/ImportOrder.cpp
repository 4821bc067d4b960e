#include "ui/common/ImportOrder.h"

quint64 nextImportSerial()
{
    static quint64 serial = 0;
    return ++serial;
}
