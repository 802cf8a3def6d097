#pragma once
// TValueTrackBar: a slider whose integer positions 0..increments stand for real values from
// value_min to value_max. Every write of value or of a range property moves the thumb to the
// nearest position, reads the value back from it (so the value is quantised to a step) and
// raises valueChange() once; a user move of the thumb does the same.

#include <QSlider>

class TValueTrackBar : public QSlider
{
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE set_value)
    Q_PROPERTY(double value_min READ value_min WRITE set_value_min)
    Q_PROPERTY(double value_max READ value_max WRITE set_value_max)
    Q_PROPERTY(int increments READ increments WRITE set_increments)
    Q_PROPERTY(bool SelectionTrack READ SelectionTrack WRITE set_SelectionTrack)

  public:
    explicit TValueTrackBar(QWidget *parent = nullptr);

    double value() const { return value_; }
    void set_value(double value);
    double value_min() const { return value_min_; }
    void set_value_min(double value_min);
    double value_max() const { return value_max_; }
    void set_value_max(double value_max);
    int increments() const { return increments_; }
    void set_increments(int increments);

    // The selection band runs from 0 to the thumb.
    bool SelectionTrack() const { return selection_track_; }
    void set_SelectionTrack(bool on);
    int selection_end() const { return selection_end_; }

  signals:
    void valueChange(); // value was recomputed from the position

  protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

  private:
    void synchronise();
    void position_changed(int position);
    double steps_per_unit() const; // 0 when both ends are 0
    bool empty_span() const { return value_max_ == value_min_ && value_min_ != 0; }

    double value_ = 0;
    double value_min_ = 0;
    double value_max_ = 0;
    int increments_ = 0;
    bool selection_track_ = false;
    int selection_end_ = 0;
    bool user_move_ = true; // clear while the slider is moved by synchronise()
};
