#pragma once
// The graph's keys in a section of a settings or setup file: titles, the y, y2 and x axis
// settings, the curve colours and the labels. Loading stores the fields without drawing.
//
// Colours are stored as the signed integer of a 0x00BBGGRR value (red in the low byte), the
// form the existing setup files hold. A value that cannot be a setting of its key (text where
// a number belongs, a number that is not finite or far outside what the key can hold, a
// colour outside 0..0xFFFFFF, a width or count below 1) loads as that key's default.

#include "graph/graph_model.h"

#include <QString>

class IniFile;

void save_graph_settings(const TRGraphModel &model, IniFile &file, const QString &section);
// Appends the stored labels to those present, each unselected.
void load_graph_settings(TRGraphModel &model, const IniFile &file, const QString &section);

// 0x00BBGGRR of an opaque colour, and back (nullopt-free: out of range gives `fallback`).
long long colour_to_setting(const QColor &colour);
QColor colour_from_setting(long long value, const QColor &fallback);

// Labels beyond this count are not loaded: a count above it is taken as garbage.
constexpr int kMaxStoredLabels = 1000;
