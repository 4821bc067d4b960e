#pragma once

#include <QStringList>

// The fixed lists every combo box of their kind offers, in this order.
QStringList categoryList();
QStringList notePresets();
QStringList yearList();    // "2006" .. "2012"
QStringList monthList();   // "1" .. "12"

class QComboBox;
// Fills an editable combo box with a list, keeping the text its form starts it with.
void offerList(QComboBox *box, const QStringList &items);
// The record dialogs' category and note boxes: their lists and starting texts.
void offerCategoryAndNote(QComboBox *category, QComboBox *note);
