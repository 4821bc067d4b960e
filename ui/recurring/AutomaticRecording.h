#pragma once

#include "store/recurring/RecurringStore.h"

class RecurringAgenda;

// The due ones of the templates that record themselves, recorded at start-up
// and summed up in a notice; those due more than AutomaticReach days ago, or
// anything under a clock that far past the newest record, only after a question.
void recordAutomaticRecurring(RecurringAgenda &agenda);

// "记入全部 3 笔到期的定期消费？" with their days and sum: asked before a key records every due one.
QString recordAllQuestion(const QList<Occurrence> &due);
