/*
 * Fits a straight line to the markers the user selected and formats it as a label.
 * selected_fit_pairs gathers (x, y) and (x, y2) pairs from the data curves and feeds
 * least_squares_line. fit_label_text prints the resulting LineFit through format_general with 4
 * significant digits.
 */
#include "graph/graph_fit.h"

#include <algorithm>
#include <cmath>

std::vector<std::pair<double, double>> selected_fit_pairs(const TRCurves &curves)
{
    std::vector<std::pair<double, double>> pairs;
    for (int n = 0; n < kDataCurveCount; ++n) {
        for (const TRPoint &p : curves[n].points) {
            if (!std::isfinite(p.x))
                continue;
            if (p.sel_y && std::isfinite(p.y))
                pairs.emplace_back(p.x, p.y);
            if (p.sel_y2 && std::isfinite(p.y2))
                pairs.emplace_back(p.x, p.y2);
        }
    }
    return pairs;
}

std::optional<LineFit> least_squares_line(const std::vector<std::pair<double, double>> &pairs)
{
    if (pairs.empty())
        return std::nullopt;
    const double n = static_cast<double>(pairs.size());
    double sum_x = 0, sum_y = 0;
    bool all_same_x = true;
    for (const auto &[x, y] : pairs) {
        sum_x += x;
        sum_y += y;
        // Exact comparison: x values that differ only slightly still count as distinct, and the
        // check on sxx below covers any that collapse.
        if (x != pairs.front().first)
            all_same_x = false;
    }
    if (all_same_x)
        return std::nullopt;
    const double mean_x = sum_x / n, mean_y = sum_y / n;
    double sxx = 0, sxy = 0;
    for (const auto &[x, y] : pairs) {
        sxx += (x - mean_x) * (x - mean_x);
        sxy += (x - mean_x) * (y - mean_y);
    }
    // Written as !(sxx > 0) so that a NaN sum, from sums that overflowed, is rejected as well as a
    // zero one.
    if (!(sxx > 0))
        return std::nullopt;
    LineFit fit;
    fit.slope = sxy / sxx;
    fit.intercept = mean_y - fit.slope * mean_x;
    // A huge sxy or a tiny sxx can overflow the slope, and a line with no finite slope or
    // intercept is not reported.
    if (!std::isfinite(fit.slope) || !std::isfinite(fit.intercept))
        return std::nullopt;
    return fit;
}

QString format_general(double value, int precision)
{
    if (value == 0 || !std::isfinite(value))
        return value == 0 ? QStringLiteral("0") : QString::number(value);
    // Round to the precision first, then decide the form from the rounded exponent.
    // QString::number writes '.' whatever the locale.
    const QString text = QString::number(value, 'e', precision - 1);
    const int e_pos = text.indexOf(QLatin1Char('e'));
    QString mantissa = text.left(e_pos);
    const int exponent = text.mid(e_pos + 1).toInt();
    auto strip_zeros = [](QString s) {
        if (s.contains(QLatin1Char('.'))) {
            while (s.endsWith(QLatin1Char('0')))
                s.chop(1);
            if (s.endsWith(QLatin1Char('.')))
                s.chop(1);
        }
        return s;
    };
    if (std::fabs(value) < 0.00001 || exponent >= precision)
        return strip_zeros(mantissa) + QStringLiteral("E") + QString::number(exponent);
    // Example with 0.5: the exponent is -1, so there are 4 - 1 + 1 = 4 decimals, giving "0.5000"
    // and, once the zeros are stripped, "0.5".
    const int decimals = std::max(0, precision - 1 - exponent);
    return strip_zeros(QString::number(value, 'f', decimals));
}

QString fit_label_text(const LineFit &fit)
{
    return QStringLiteral("Slope=") + format_general(fit.slope, 4) + QStringLiteral(", Intercept=") +
           format_general(fit.intercept, 4);
}
