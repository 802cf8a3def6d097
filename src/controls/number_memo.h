#pragma once
// TNumberMemo: a multi-line field holding one number per line (the list of sweep steps).
// Keys that would make the caret's line an invalid number, or one outside MinValue..MaxValue,
// are refused; the popup menu offers "insert" (a new line below) and "clear".

#include <QPlainTextEdit>

class QMenu;

class TNumberMemo : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(double MaxValue READ MaxValue WRITE set_MaxValue)
    Q_PROPERTY(double MinValue READ MinValue WRITE set_MinValue)
    Q_PROPERTY(int ValueCount READ ValueCount)

  public:
    explicit TNumberMemo(QWidget *parent = nullptr);

    double MaxValue() const { return max_value_; }
    void set_MaxValue(double max_value) { max_value_ = max_value; }
    double MinValue() const { return min_value_; }
    void set_MinValue(double min_value) { min_value_ = min_value; }

    // Lines from the top before the first empty line.
    int ValueCount() const;
    // The number on line n counted from 1 (n = 0 also reads the first line); an empty line,
    // a line that does not parse or a line beyond the text reads 0.
    double value_at(int n) const;

    QMenu *popup_menu() const { return popup_menu_; }
    void insert_line(); // the "insert" item
    void clear_lines(); // the "clear" item

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    bool accepts_key(QChar key) const;

    QMenu *popup_menu_;
    double max_value_ = 0;
    double min_value_ = 0;
};
