/*
 * Lays a SweepReport out as a paginated PDF and writes it to disk in one step. write_report_pdf
 * builds the PDF in memory with a QPdfWriter at 96 units per inch, lets ReportPainter draw the
 * blocks in a fixed order, patches the author into the finished bytes and only then commits the
 * file. ReportPainter moves down the pages through a shared Pages cursor, which breaks pages and
 * draws every footer. Tables go through make_table and table_rows, which gather a page's shading
 * and text into few painter calls, with CellWriter turning cells into cached glyphs.
 */
#include "report/pdf_report.h"

#include "controls/engineering_format.h"
#include "graph/graph_renderer.h"
#include "graph/graph_resize.h"
#include "px_version.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace
{

// Pages are laid out at the graph's own 96 units per inch, so the graph draws at scale 1 and
// its one-pixel pens are 0.75 pt lines.
constexpr int kDpi = 96;
// Applied on all four sides of the page layout, so every width and height below is the area inside
// these margins.
constexpr double kMarginMm = 15;
const QString kFontFamily = QStringLiteral("Arial"); // Liberation Sans, as the graph uses

// Every text on the page is made here, so one family and no kerning hold for the whole report.
QFont font_of(double points, bool bold = false)
{
    QFont f(kFontFamily);
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setKerning(false); // numbers in columns keep their digits' widths
    return f;
}

// Infinite and NaN values print as "-"; zero is written directly as "0" or "0 W" rather than
// passed to format_engineering.
QString engineering(double value, const QString &units)
{
    if (!std::isfinite(value))
        return QStringLiteral("-");
    if (value == 0)
        return units.isEmpty() ? QStringLiteral("0") : QStringLiteral("0 ") + units;
    return format_engineering(value, 1e15, units, 4, -15, -18).trimmed();
}

// Two decimals and a spaced percent sign: 93.456 gives "93.46 %".
QString percent(double value)
{
    return QString::asprintf("%.2f %%", value);
}

QString xml_escaped(QString text)
{
    return text.toHtmlEscaped();
}

// A PDF text string: UTF-16BE with its byte-order mark, the bytes that end or escape a string
// escaped.
QByteArray pdf_text_string(const QString &text)
{
    // Each UTF-16 code unit is written high byte first after the mark; the parentheses and
    // backslash are then escaped byte by byte, so a code unit whose byte happens to equal one of
    // them is escaped too.
    QByteArray bytes("\xfe\xff", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xff));
    }
    QByteArray escaped("(");
    for (char b : bytes) {
        if (b == '(' || b == ')' || b == '\\')
            escaped.append('\\');
        escaped.append(b);
    }
    escaped.append(')');
    return escaped;
}

// Qt's writer has no author field: adds /Author to the document information it wrote (object
// 1, first in the file) and moves the cross-reference offsets behind it. A file of any other
// shape is left as it is (the author is in the XMP metadata all the same).
void add_info_author(QByteArray &pdf, const QString &author)
{
    if (author.isEmpty())
        return;
    const QByteArray info_start("\n1 0 obj\n<<\n");
    const qsizetype info = pdf.indexOf(info_start);
    // The information dictionary must sit within the first 64 bytes, which keeps this from
    // patching a "1 0 obj" found deeper in the file.
    if (!pdf.startsWith("%PDF-") || info < 0 || info > 64)
        return;
    const qsizetype at = info + info_start.size();
    const qsizetype xref = pdf.lastIndexOf("\nxref\n");
    const qsizetype startxref = pdf.lastIndexOf("\nstartxref\n");
    // Requires the cross-reference table to come after the information dictionary and before
    // startxref; otherwise nothing is changed.
    if (xref < at || startxref < xref)
        return;
    // "0 <count>" then one 20-byte line per object: 10-digit offset, generation, n or f.
    qsizetype line = pdf.indexOf('\n', xref + 6) + 1;
    // The subsection line after "xref" must read "0 <count>"; a table that does not start at
    // object 0 is left alone.
    const QList<QByteArray> section = pdf.mid(xref + 6, line - xref - 7).trimmed().split(' ');
    if (section.size() != 2 || section[0] != "0")
        return;
    const int count = section[1].toInt();
    // Example: author "Ab" gives "/Author " (8 bytes), the string "(" + 2 mark bytes + 4 text
    // bytes + ")" (8 bytes) and a newline, so delta is 17 and an object at offset 500 is rewritten
    // as "0000000517".
    const QByteArray insert = "/Author " + pdf_text_string(author) + "\n";
    const qsizetype delta = insert.size();
    for (int i = 0; i < count; ++i, line += 20) {
        // Byte 17 of a 20-byte entry is its n or f flag; an entry that would run into startxref is
        // skipped.
        if (line + 20 > startxref || pdf[line + 17] != 'n')
            continue; // free entries keep their zeros
        bool ok = false;
        const qsizetype offset = pdf.mid(line, 10).toLongLong(&ok);
        if (!ok)
            return;
        // Only objects after the insertion point move; object 1 itself and anything before it keep
        // their offsets.
        if (offset > at)
            pdf.replace(line, 10, QByteArray::number(offset + delta).rightJustified(10, '0'));
    }
    const qsizetype number = startxref + 11;
    const qsizetype number_end = pdf.indexOf('\n', number);
    bool ok = false;
    const qsizetype xref_offset = pdf.mid(number, number_end - number).trimmed().toLongLong(&ok);
    if (!ok)
        return;
    // The cross-reference table lies after the insertion point, so its own offset grows by delta
    // too.
    pdf.replace(number, number_end - number, QByteArray::number(xref_offset + delta) + ' ');
    // The insertion comes last: every index used above was taken from the unmodified bytes, and
    // inserting earlier would shift them.
    pdf.insert(at, insert);
}

// The writer's document information has no author field: the author, with the title and the
// program, goes into the document's XMP metadata, where PDF readers look for it.
QByteArray xmp_metadata(const QString &title, const QString &author, const QDateTime &made)
{
    // The same text is written as the creator tool and the producer.
    const QString creator = QStringLiteral("meterbench ") + QStringLiteral(PX_VERSION);
    const QString when = made.toString(Qt::ISODate);
    // Title, author and creator are escaped for XML; the date comes from toString and is used as
    // it is.
    const QString xmp = QStringLiteral(
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
        " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
        "<dc:format>application/pdf</dc:format>\n"
        "<xmp:CreatorTool>%3</xmp:CreatorTool>\n"
        "<xmp:CreateDate>%4</xmp:CreateDate>\n"
        "<pdf:Producer>%3</pdf:Producer>\n"
        "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>")
                              .arg(xml_escaped(title), xml_escaped(author), xml_escaped(creator), when);
    return xmp.toUtf8();
}


// Table cells drawn as one glyph run per row, the glyphs and advances of each character taken
// from a cache: a long run's table has millions of cells, and laying each one out as text
// costs ten times more. The glyphs stay text in the PDF (the embedded font maps them back to
// their characters), so the table can be selected and searched. Cells are single lines; a cell
// wider than its column is cut at the column's edge.
class CellWriter
{
  public:
    // The pixel size is set from points at 96 per inch: a 7 pt font gives 7 × 96 / 72 ≈ 9.33
    // units, so glyph metrics are in page units.
    explicit CellWriter(const QFont &font)
    {
        QFont f = font;
        f.setHintingPreference(QFont::PreferNoHinting);
        raw_ = QRawFont::fromFont(f);
        raw_.setPixelSize(font.pointSizeF() * kDpi / 72.0);
    }

    double ascent() const { return raw_.ascent(); }
    double descent() const { return raw_.descent(); }

    // Sums cached advances only; a character with no glyph counts as zero width.
    double width(QStringView text)
    {
        double w = 0;
        for (QChar c : text)
            w += glyph(c).advance;
        return w;
    }

    // Adds a cell to the row's run: left edge, width, baseline, alignment. False when a
    // character has no glyph in the font (the caller draws that cell as plain text).
    bool add(QStringView text, double left, double width_available, double baseline, bool right)
    {
        double w = 0;
        for (QChar c : text) {
            const Glyph &g = glyph(c);
            // Glyph index 0 is taken as "no glyph"; a space with index 0 is still accepted. The
            // check runs over the whole cell before anything is added, so a refused cell leaves no
            // partial glyphs behind.
            if (g.index == 0 && !c.isSpace())
                return false;
            w += g.advance;
        }
        // Right-aligned cells start at the column's right edge minus the text's width.
        double x = right ? left + width_available - w : left;
        const double edge = left + width_available;
        for (QChar c : text) {
            const Glyph &g = glyph(c);
            // The 0.01 tolerance lets a cell that fills its column exactly keep its last glyph
            // despite rounding.
            if (x + g.advance > edge + 0.01)
                break;
            indexes_.push_back(g.index);
            positions_.push_back(QPointF(x, baseline));
            x += g.advance;
        }
        return true;
    }

    // Draws what was added since the last call (a page's rows at a time: each run costs the
    // PDF writer a font lookup, whatever its length).
    void draw(QPainter &painter)
    {
        // Nothing to draw leaves the painter untouched.
        if (indexes_.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(raw_);
        run.setGlyphIndexes(indexes_);
        run.setPositions(positions_);
        // Positions already hold page coordinates, so the run is drawn at the origin.
        painter.drawGlyphRun(QPointF(0, 0), run);
        indexes_.clear();
        positions_.clear();
    }

  private:
    struct Glyph {
        quint32 index = 0;
        double advance = 0;
    };

    const Glyph &glyph(QChar c)
    {
        // Characters below 128 are looked up by index in the arrays; ascii_known_ tells a cached
        // entry from an untouched one.
        if (c.unicode() < ascii_.size() && ascii_known_[c.unicode()])
            return ascii_[c.unicode()];
        auto it = cache_.find(c.unicode());
        if (it != cache_.end())
            return *it;
        Glyph g;
        // A character that maps to anything but one glyph keeps index 0 and zero advance, which
        // add() then treats as no glyph.
        const QList<quint32> indexes = raw_.glyphIndexesForString(QString(c));
        if (indexes.size() == 1) {
            g.index = indexes.front();
            const QList<QPointF> advances = raw_.advancesForGlyphIndexes(indexes);
            g.advance = advances.isEmpty() ? 0 : advances.front().x();
        }
        // The result is stored before returning, so each character is asked of the font once per
        // CellWriter.
        if (c.unicode() < ascii_.size()) {
            ascii_[c.unicode()] = g;
            ascii_known_[c.unicode()] = true;
            return ascii_[c.unicode()];
        }
        return *cache_.insert(c.unicode(), g);
    }

    QRawFont raw_;
    std::array<Glyph, 128> ascii_{}; // digits, letters, units: looked up without hashing
    std::array<bool, 128> ascii_known_{};
    QHash<char16_t, Glyph> cache_;
    QList<quint32> indexes_;
    QList<QPointF> positions_;
};

// The flow of the pages: a cursor that moves down and starts a new page when a block does not
// fit, with the footer on every page.
class Pages
{
  public:
    // The footer's height is one 7 pt line plus 6 units; bottom is the lowest y a block may reach
    // on any page.
    Pages(QPdfWriter &writer, QPainter &painter, QString footer)
        : writer_(writer), painter_(painter), footer_(std::move(footer))
    {
        width = writer.width();
        const QFontMetricsF fm(font_of(7), &writer);
        footer_height_ = fm.height() + 6;
        bottom = writer.height() - footer_height_;
    }

    // The current page's footer is drawn before the writer moves on, since the painter can only
    // draw on the page in progress.
    void new_page()
    {
        draw_footer();
        writer_.newPage();
        ++page;
        y = 0;
    }
    // Room for a block of this height, on this page or the next.
    void ensure(double height)
    {
        // A block is moved to the next page only when this page already holds something; a block
        // taller than a whole page is drawn on an empty page as it is.
        if (y + height > bottom && y > 0)
            new_page();
    }
    // Draws the last page's footer; without it the final page has none.
    void finish() { draw_footer(); }

    double y = 0;
    double width = 0;
    double bottom = 0;
    int page = 1;

  private:
    void draw_footer()
    {
        painter_.save();
        painter_.setFont(font_of(7));
        painter_.setPen(QColor(90, 90, 90));
        // The footer sits in the reserved strip below bottom, 4 units under its top edge, with the
        // text on the left and the page number on the right.
        const QRectF line(0, writer_.height() - footer_height_ + 4, width, footer_height_ - 4);
        painter_.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, footer_);
        painter_.drawText(line, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Page %1").arg(page));
        painter_.restore();
    }

    QPdfWriter &writer_;
    QPainter &painter_;
    QString footer_;
    double footer_height_ = 0;
};

class ReportPainter
{
  public:
    ReportPainter(SweepReport &report, QPdfWriter &writer, QPainter &painter)
        : report_(report), writer_(writer), p_(painter),
          pages_(writer, painter,
                 QStringLiteral("%1 sweep, %2, bench %3")
                     .arg(report.sweep_variable, report.started.toString(QStringLiteral("yyyy-MM-dd hh:mm")),
                          report.bench))
    {
    }

    // The title, graph and summary share the first page; the rest always starts on a fresh page,
    // even when the summary left room.
    void paint()
    {
        title_block();
        graph_block();
        summary_block();
        pages_.new_page();
        meters_block();
        settings_block();
        formulas_block();
        warnings_block();
        rows_block();
        pages_.finish();
    }

  private:
    QFontMetricsF metrics(const QFont &f) const { return QFontMetricsF(f, &writer_); }

    // The wrapped height is measured first so the whole paragraph moves to the next page rather
    // than splitting across the break.
    double text_line(const QString &text, const QFont &font, const QColor &colour = Qt::black, double indent = 0)
    {
        const QFontMetricsF fm = metrics(font);
        const QRectF box(indent, 0, pages_.width - indent, 1e6);
        const QRectF need = fm.boundingRect(box, Qt::TextWordWrap, text);
        pages_.ensure(need.height());
        p_.setFont(font);
        p_.setPen(colour);
        p_.drawText(QRectF(indent, pages_.y, pages_.width - indent, need.height()), Qt::TextWordWrap, text);
        pages_.y += need.height();
        return need.height();
    }

    void heading(const QString &text)
    {
        const QFont f = font_of(11, true);
        // Asks for three heading lines of room so a heading is followed by at least some of its
        // content on the same page.
        pages_.ensure(metrics(f).height() * 3); // never alone at the foot of a page
        pages_.y += 8;
        text_line(text, f);
        // The rule is drawn just under the heading text, and 5 units are left below it.
        p_.setPen(QPen(QColor(120, 120, 120), 0.5));
        p_.drawLine(QPointF(0, pages_.y + 1), QPointF(pages_.width, pages_.y + 1));
        pages_.y += 5;
    }

    // A table's columns, fonts and heights, scaled to the page width.
    struct Table {
        QStringList header;
        std::vector<double> widths;
        std::vector<bool> right; // columns of numbers, right-aligned
        QFont body, bold;
        double row_height = 0, header_height = 0;
        int shaded = 0;
        std::shared_ptr<CellWriter> cells;
    };

    Table make_table(const QStringList &header, std::vector<double> widths, const std::vector<bool> &right,
                     double font_points)
    {
        // The CellWriter is shared so copies of a Table draw through the same glyph cache and
        // pending run.
        Table t{header, std::move(widths), right, font_of(font_points), font_of(font_points, true), 0, 0, 0, {}};
        t.cells = std::make_shared<CellWriter>(t.body);
        // 1.5 units of space above and below the text; table_rows places the baseline to match.
        t.row_height = t.cells->ascent() + t.cells->descent() + 3;
        double total = 0;
        for (double w : t.widths)
            total += w;
        // Widths are weights scaled to fill the page width: weights {0.5, 2, 2} on a page 680
        // units wide give 75.6, 302.2 and 302.2.
        for (double &w : t.widths)
            w *= pages_.width / total;
        // The header may wrap: its height is that of its tallest cell.
        t.header_height = t.row_height;
        for (int c = 0; c < header.size(); ++c) {
            // Each header cell is measured at its column's width less the padding on both sides,
            // the same box table_header draws into.
            const QRectF need = metrics(t.bold).boundingRect(QRectF(0, 0, t.widths[c] - 2 * kPad, 1e6),
                                                             Qt::TextWordWrap, header[c]);
            t.header_height = std::max(t.header_height, need.height() + 3);
        }
        return t;
    }

    void table_header(const Table &t)
    {
        p_.fillRect(QRectF(0, pages_.y, pages_.width, t.header_height), QColor(232, 236, 242));
        p_.setFont(t.bold);
        p_.setPen(Qt::black);
        double x = 0;
        for (int c = 0; c < t.header.size(); ++c) {
            // Header texts sit on the bottom of the header band, aligned like their column's
            // cells.
            const int align = (t.right[c] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom | Qt::TextWordWrap;
            p_.drawText(QRectF(x + kPad, pages_.y, t.widths[c] - 2 * kPad, t.header_height - 1), align, t.header[c]);
            x += t.widths[c];
        }
        pages_.y += t.header_height;
        p_.setFont(t.body);
    }

    // Rows under the header; a row that does not fit starts a new page with the header again.
    void table_rows(Table &t, const std::vector<QStringList> &rows)
    {
        // A page's shading goes down as one path and its text as one run over it: the writer's
        // cost is per call far more than per mark. Cells the font cannot draw come last.
        std::vector<QRectF> shades;
        struct Plain {
            QRectF box;
            int align;
            QString text;
        };
        std::vector<Plain> plain;
        const auto flush = [&] {
            if (!shades.empty()) {
                p_.save();
                p_.setPen(Qt::NoPen);
                p_.setBrush(QColor(246, 247, 249));
                p_.drawRects(shades.data(), int(shades.size()));
                p_.restore();
                shades.clear();
            }
            p_.setPen(Qt::black);
            t.cells->draw(p_);
            for (const Plain &cell : plain)
                p_.drawText(cell.box, cell.align, cell.text);
            plain.clear();
        };
        p_.setFont(t.body);
        for (const QStringList &row : rows) {
            // The page's gathered shading and glyphs must be drawn before the page changes, or
            // they would land on the next page; the header is then repeated.
            if (pages_.y + t.row_height > pages_.bottom) {
                flush();
                pages_.new_page();
                table_header(t);
            }
            // The counter lives in the Table, so when rows arrive in several calls the stripes
            // still alternate across calls; every second row is shaded.
            if (t.shaded++ % 2 == 1)
                shades.emplace_back(0, pages_.y, pages_.width, t.row_height);
            // Baseline 1.5 units under the row's top, matching the 3 units make_table added to the
            // row height.
            const double baseline = pages_.y + 1.5 + t.cells->ascent();
            double x = 0;
            // Only as many cells as both the header and the row have are drawn; extra cells of a
            // long row are dropped and a short row leaves blank columns.
            for (int c = 0; c < t.header.size() && c < row.size(); ++c) {
                if (!t.cells->add(row[c], x + kPad, t.widths[c] - 2 * kPad, baseline, t.right[c])) {
                    const int align = (t.right[c] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
                    plain.push_back({QRectF(x + kPad, pages_.y, t.widths[c] - 2 * kPad, t.row_height), align, row[c]});
                }
                x += t.widths[c];
            }
            pages_.y += t.row_height;
        }
        // Draws whatever the last page of these rows gathered.
        flush();
    }

    void table(const QStringList &header, const std::vector<QStringList> &rows, std::vector<double> widths,
               const std::vector<bool> &right, double font_points)
    {
        Table t = make_table(header, std::move(widths), right, font_points);
        // Room for the header and at least one row, so a header never stands alone at a page's
        // foot.
        pages_.ensure(t.header_height + t.row_height);
        table_header(t);
        table_rows(t, rows);
        pages_.y += 4;
    }

    void title_block()
    {
        text_line(QStringLiteral("Efficiency sweep: ") + report_.sweep_variable, font_of(17, true));
        pages_.y += 2;
        QStringList meters;
        for (const ReportMeter &m : report_.meters)
            meters << m.serial;
        const QString line =
            QStringLiteral("Started %1   \u2022   bench %2   \u2022   %3 rows   \u2022   meters %4")
                .arg(report_.started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), report_.bench)
                .arg(report_.rows.size())
                .arg(meters.isEmpty() ? QStringLiteral("none") : meters.join(QStringLiteral(", ")));
        text_line(line, font_of(9), QColor(40, 40, 40));
        text_line(QStringLiteral("From ") + report_.origin + QStringLiteral("; report made ") +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")) +
                      (report_.author.isEmpty() ? QString() : QStringLiteral(" by ") + report_.author),
                  font_of(8), QColor(90, 90, 90));
        pages_.y += 6;
    }

    void graph_block()
    {
        // The graph takes 46% of the page body's height or 68% of its width, whichever is smaller,
        // so it stays wider than tall.
        const double height = std::min(pages_.bottom * 0.46, pages_.width * 0.68);
        const QSize client(int(pages_.width), int(height));
        // A copy: the changes below must not reach the report's own graph.
        TRGraphModel graph = report_.graph;
        // What the pointer left on the screen does not belong in a report.
        graph.interaction.readout_shown = false;
        graph.interaction.rubber_band = false;
        for (TRLabel &label : graph.labels)
            label.selected = false;
        for (TRCurve &curve : graph.curves) {
            for (TRPoint &point : curve.points)
                point.sel_y = point.sel_y2 = false;
            curve.mapped = 0;
        }
        // The graph is laid out for the size it will have on the page before it is rendered.
        apply_resize_rule(graph, client);
        TRGraphRenderer renderer;
        p_.save();
        p_.translate(0, pages_.y);
        // The clip keeps the graph inside its box; translate places its origin at the cursor.
        p_.setClipRect(QRect(QPoint(0, 0), client));
        renderer.render_to(p_, client, graph);
        p_.restore();
        p_.setPen(QPen(QColor(180, 180, 180), 0.5));
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(QRectF(0, pages_.y, client.width(), client.height()));
        pages_.y += height + 8;
    }

    void summary_block()
    {
        heading(QStringLiteral("Summary"));
        // Curves with no usable rows are not summarized; with none at all only the one sentence is
        // written.
        const std::vector<CurveSummary> curves = summarize_curves(report_.rows, report_.range_columns);
        if (curves.empty()) {
            text_line(QStringLiteral("No row holds a sweep value, an efficiency and a loss."), font_of(9));
            return;
        }
        const QString x_units = header_units(report_.header.value(kSweepColumn));
        const QString x_name = report_.sweep_variable;
        constexpr std::size_t per_table = 4;
        // Curves go four to a table; the last table holds what remains, so five curves give tables
        // of four and one.
        for (std::size_t first = 0; first < curves.size(); first += per_table) {
            const std::size_t last = std::min(curves.size(), first + per_table);
            QStringList header{QStringLiteral("Figure")};
            for (std::size_t i = first; i < last; ++i)
                header << QStringLiteral("Curve %1").arg(curves[i].curve);
            std::vector<QStringList> rows;
            // Each call adds one table row: the figure's name, then one cell per curve of this
            // table.
            const auto add = [&](const QString &name, auto cell) {
                QStringList row{name};
                for (std::size_t i = first; i < last; ++i)
                    row << cell(curves[i]);
                rows.push_back(row);
            };
            add(QStringLiteral("Points"), [](const CurveSummary &s) { return QString::number(s.points); });
            add(QStringLiteral("Swept range of ") + x_name, [&](const CurveSummary &s) {
                return engineering(s.x_min, x_units) + QStringLiteral(" to ") + engineering(s.x_max, x_units);
            });
            add(QStringLiteral("Peak efficiency"), [&](const CurveSummary &s) {
                return percent(s.peak_efficiency) + QStringLiteral(" at ") + engineering(s.peak_x, x_units);
            });
            add(QStringLiteral("Loss at the peak"), [&](const CurveSummary &s) { return engineering(s.peak_loss, QStringLiteral("W")); });
            const char *names[3] = {"10 %", "50 %", "100 %"};
            // The three level indexes of s.levels are labelled 10, 50 and 100 % in that order.
            for (int k = 0; k < 3; ++k) {
                const auto level_text = [&, k](const CurveSummary &s, bool loss) {
                    const LevelFigure &l = s.levels[k];
                    if (!l.valid)
                        return QStringLiteral("-");
                    const QString value = loss ? engineering(l.loss, QStringLiteral("W")) : percent(l.efficiency);
                    return value + QStringLiteral(" at ") + engineering(l.x, x_units) +
                           (l.interpolated ? QStringLiteral(" (interpolated)") : QStringLiteral(" (measured)"));
                };
                add(QStringLiteral("Efficiency at %1 of range").arg(QLatin1String(names[k])),
                    [&](const CurveSummary &s) { return level_text(s, false); });
            }
            for (int k = 0; k < 3; ++k) {
                const auto level_text = [&, k](const CurveSummary &s) {
                    const LevelFigure &l = s.levels[k];
                    if (!l.valid)
                        return QStringLiteral("-");
                    return engineering(l.loss, QStringLiteral("W")) + QStringLiteral(" at ") + engineering(l.x, x_units) +
                           (l.interpolated ? QStringLiteral(" (interpolated)") : QStringLiteral(" (measured)"));
                };
                add(QStringLiteral("Loss at %1 of range").arg(QLatin1String(names[k])), level_text);
            }
            // One row per range column, reading the curve's ranges at the same index r.
            for (std::size_t r = 0; r < report_.range_columns.size(); ++r) {
                const RangeColumn &c = report_.range_columns[r];
                add(c.name + (c.role.isEmpty() ? QString() : QStringLiteral(" (") + c.role + QLatin1Char(')')),
                    [&](const CurveSummary &s) {
                        const RangeSeen &seen = s.ranges[r];
                        if (!seen.valid)
                            return QStringLiteral("-");
                        return engineering(seen.min, c.units) + QStringLiteral(" to ") + engineering(seen.max, c.units);
                    });
            }
            // A narrow first column for the figures' names, then equal weights for the curves.
            std::vector<double> widths{1.3};
            std::vector<bool> right{false};
            for (std::size_t i = first; i < last; ++i) {
                widths.push_back(per_table == 1 ? 2.0 : 1.55);
                right.push_back(false);
            }
            table(header, rows, widths, right, 7.5);
        }
        // The note is written once, after all the summary tables.
        text_line(QStringLiteral("Fractions of the range are first + fraction \u00d7 (last \u2212 first) of the "
                                 "values the curve swept; between two recorded points the figures are "
                                 "interpolated linearly and marked so."),
                  font_of(7), QColor(90, 90, 90));
    }

    void meters_block()
    {
        heading(QStringLiteral("Meters"));
        std::vector<QStringList> rows;
        // Meters are numbered from 1 in the order the report lists them.
        for (std::size_t i = 0; i < report_.meters.size(); ++i)
            rows.push_back({QString::number(i + 1), report_.meters[i].serial,
                            report_.meters[i].firmware.isEmpty() ? QStringLiteral("not recorded")
                                                                 : report_.meters[i].firmware});
        if (rows.empty()) {
            text_line(QStringLiteral("No meter recorded."), font_of(9));
            return;
        }
        table({QStringLiteral("Meter"), QStringLiteral("Serial number"), QStringLiteral("Firmware")}, rows,
              {0.5, 2, 2}, {false, false, false}, 8.5);
    }

    void settings_block()
    {
        heading(QStringLiteral("Settings"));
        for (const ReportSection &section : report_.settings) {
            text_line(section.title, font_of(9.5, true));
            pages_.y += 2;
            // Two settings side by side, filled column by column.
            const std::size_t n = section.settings.size();
            // Settings fill the left half first: five settings give three rows, pairing 0 with 3,
            // 1 with 4 and 2 with an empty right half.
            const std::size_t half = (n + 1) / 2;
            std::vector<QStringList> rows;
            for (std::size_t i = 0; i < half; ++i) {
                QStringList row;
                for (std::size_t j : {i, i + half}) {
                    if (j < n) {
                        const ReportSetting &s = section.settings[j];
                        // The stored text only where the words say something else.
                        row << s.key << s.value << (s.stored == s.value ? QString() : s.stored);
                    }
                    else
                        row << QString() << QString() << QString();
                }
                rows.push_back(row);
            }
            const QStringList header{QStringLiteral("Setting"), QStringLiteral("Value"), QStringLiteral("In file"),
                                     QStringLiteral("Setting"), QStringLiteral("Value"), QStringLiteral("In file")};
            table(header, rows, {1.5, 1.25, 0.7, 1.5, 1.25, 0.7}, {false, false, false, false, false, false}, 7);
        }
    }

    void formulas_block()
    {
        heading(QStringLiteral("Formulas"));
        std::vector<QStringList> rows;
        for (std::size_t i = 0; i < report_.formulas.size(); ++i) {
            const ReportFormula &f = report_.formulas[i];
            // A formula counts as a column only when it is enabled and its expression is not
            // empty.
            rows.push_back({QString::number(i + 1), f.title.isEmpty() ? QStringLiteral("(no title)") : f.title,
                            f.expression.isEmpty() ? QStringLiteral("(empty)") : f.expression,
                            f.enabled && !f.expression.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no")});
        }
        // The table is drawn even when there are no formulas, leaving just its header.
        table({QStringLiteral("Formula"), QStringLiteral("Title"), QStringLiteral("Expression"), QStringLiteral("Column")},
              rows, {0.7, 1.6, 4, 0.7}, {false, false, false, false}, 8);
    }

    void warnings_block()
    {
        heading(QStringLiteral("Warnings recorded during the run"));
        if (report_.warnings.empty()) {
            text_line(QStringLiteral("None recorded."), font_of(9));
            return;
        }
        std::vector<QStringList> rows;
        for (const ReportWarning &w : report_.warnings)
            rows.push_back({w.at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), w.text});
        table({QStringLiteral("Time"), QStringLiteral("Warning")}, rows, {1.2, 5}, {false, false}, 8);
    }

    void rows_block()
    {
        heading(QStringLiteral("Recorded rows"));
        QStringList header{QStringLiteral("#")};
        header << report_.header;
        // Units from the header, or by place for the meters' columns (V1, I1, V2, I2 under
        // whatever labels they carry).
        std::vector<QString> units;
        // Columns 4 up to 4 plus four per meter are taken as the meters' columns; with two meters
        // that is 4 to 11, alternating V and A.
        const int meter_end = 4 + 4 * int(report_.meters.size());
        for (int c = 0; c < report_.header.size(); ++c) {
            QString u = header_units(report_.header[c]);
            if (u.isEmpty() && c >= 4 && c < meter_end)
                u = (c - 4) % 2 == 0 ? QStringLiteral("V") : QStringLiteral("A");
            units.push_back(u);
        }
        // Widths from the header texts and a typical number.
        const QFont body = font_of(7);
        const QFontMetricsF fm = metrics(body);
        // Every number column gets the width of this sample text plus 8, and the curve column that
        // of "Sweep" plus 10.
        const double number_width = fm.horizontalAdvance(QStringLiteral("-888.8 mW")) + 8;
        // The first column fits the largest row number, with 8 units to spare.
        std::vector<double> widths{fm.horizontalAdvance(QString::number(report_.rows.size())) + 8};
        std::vector<bool> right{true};
        for (int c = 0; c < report_.header.size(); ++c) {
            widths.push_back(c == kCurveColumn ? fm.horizontalAdvance(QStringLiteral("Sweep")) + 10 : number_width);
            right.push_back(true);
        }
        const std::size_t n = report_.rows.size();
        // The heading is already drawn; an empty run gets one line under it instead of a table.
        if (n == 0) {
            text_line(QStringLiteral("No rows."), font_of(9));
            return;
        }
        double points = 7;
        double total = 0;
        for (double w : widths)
            total += w;
        // Example: columns totalling 1000 units on a 680-unit page give 7 × 0.68 = 4.76 pt;
        // nothing goes below 4.5 pt. make_table still scales the widths to the page.
        if (total > pages_.width)
            points = std::max(4.5, 7 * pages_.width / total); // many meters: smaller type
        Table t = make_table(header, widths, right, points);
        pages_.ensure(t.header_height + t.row_height);
        table_header(t);
        // Rows are formatted a few hundred at a time, so a long run never holds all its texts.
        const std::size_t chunk = 256;
        std::vector<QStringList> texts;
        texts.reserve(chunk);
        for (std::size_t start = 0; start < n; start += chunk) {
            texts.clear();
            // Row numbers count from 1 across all chunks, and the one Table carries the shading
            // and glyph cache from chunk to chunk.
            for (std::size_t r = start; r < std::min(n, start + chunk); ++r) {
                const QStringList &row = report_.rows[r];
                QStringList cells{QString::number(r + 1)};
                for (int c = 0; c < report_.header.size(); ++c)
                    cells << (c == kCurveColumn ? row.value(c).trimmed() : report_cell_text(row.value(c), units[c]));
                texts.push_back(std::move(cells));
            }
            table_rows(t, texts);
        }
        pages_.y += 4;
    }

    static constexpr double kPad = 3;

    SweepReport &report_;
    QPdfWriter &writer_;
    QPainter &p_;
    Pages pages_;
};

} // namespace

QPageSize::PageSizeId report_page_size(const QLocale &locale)
{
    // Letter for the US measurement system and for the listed territories; every other locale gets
    // A4.
    if (locale.measurementSystem() == QLocale::ImperialUSSystem)
        return QPageSize::Letter;
    switch (locale.territory()) {
    case QLocale::UnitedStates:
    case QLocale::Canada:
    case QLocale::Mexico:
    case QLocale::Philippines:
    case QLocale::Chile:
    case QLocale::Colombia:
    case QLocale::Venezuela:
    case QLocale::CostaRica:
    case QLocale::Guatemala:
    case QLocale::PuertoRico:
        return QPageSize::Letter;
    default:
        return QPageSize::A4;
    }
}

QString header_units(const QString &header)
{
    // Units are the trimmed text between the first '(' and the next ')': "Pin (W)" gives "W"; a
    // header with no '(' or no closing ')' gives an empty string.
    const int open = header.indexOf(QLatin1Char('('));
    const int close = header.indexOf(QLatin1Char(')'), open + 1);
    if (open < 0 || close < 0)
        return {};
    return header.mid(open + 1, close - open - 1).trimmed();
}

QString report_cell_text(const QString &cell, const QString &units)
{
    bool ok = false;
    // Cells that are not numbers, or are infinite or NaN, are shown trimmed as they are.
    const double v = cell.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return cell.trimmed();
    return engineering(v, units);
}

bool write_report_pdf(SweepReport &report, const QString &path, QString *error, QPageSize::PageSizeId page)
{
    QSaveFile file(path);
    // The target is opened before any painting, so a path that cannot be written fails at once.
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Unable to write to %1: %2").arg(path, file.errorString());
        return false;
    }
    // Made in memory (a few MB for a long run): the author goes in before the file is written.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString title = QStringLiteral("Efficiency sweep: %1, %2")
                              .arg(report.sweep_variable, report.started.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    bool painted = false;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kDpi);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("meterbench ") + QStringLiteral(PX_VERSION));
        writer.setDocumentXmpMetadata(xmp_metadata(title, report.author, QDateTime::currentDateTime()));
        writer.setPageLayout(QPageLayout(QPageSize(page), QPageLayout::Portrait,
                                         QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
        QPainter painter;
        // painted stays false when the painter cannot start or end, and then nothing is written.
        if (painter.begin(&writer)) {
            ReportPainter(report, writer, painter).paint();
            painted = painter.end();
        }
    }
    buffer.close();
    // The author is added only to a complete PDF.
    if (painted)
        add_info_author(bytes, report.author);
    // QSaveFile replaces the target only on commit; on any failure here the earlier file, if there
    // was one, is left as it was.
    if (!painted || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Unable to write to %1").arg(path);
        return false;
    }
    return true;
}
