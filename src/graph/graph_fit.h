#pragma once
// Least-squares straight line through the selected markers.

#include "graph/graph_types.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct LineFit {
    double slope = 0;
    double intercept = 0;
};

// The (x, y) pairs of the selected y markers and the (x, y2) pairs of the selected y2 markers
// of curves 1..10, in curve and point order; a point with both flags contributes twice.
// Pairs with a value that is not finite are left out.
std::vector<std::pair<double, double>> selected_fit_pairs(const TRCurves &curves);

// nullopt for no pairs or when every pair has the same x (a vertical line has no slope).
// Sums are taken about the means, which gives the textbook slope without the cancellation
// of the raw sums when x is large and its spread small.
std::optional<LineFit> least_squares_line(const std::vector<std::pair<double, double>> &pairs);

// General notation with up to `precision` significant digits: the shortest text, exponent
// form ("1.235E5", "1E-6") below 0.00001 or with more integer digits than the precision.
QString format_general(double value, int precision);

// "Slope=<slope>, Intercept=<intercept>", each with up to 4 significant digits.
QString fit_label_text(const LineFit &fit);
