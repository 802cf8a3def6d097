#pragma once
// The windows the main window floats its parts into: TGraphDock holds the graph (page
// "Graph", scroll box sb_graph) and the data grid (page "Data") with a menu that relays its
// commands to the main window as requests; TSweepDock is the empty frame that receives the
// sweep control panel. Both are created hidden; the main window shows and hides them.

#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QPushButton;
class QTabWidget;
class TRGraph;

// The scroll box's content: it takes the graph's size while the graph does not fill it, and
// the visible area's size while it does.
class TGraphScrollBox : public QScrollArea
{
    Q_OBJECT
  public:
    explicit TGraphScrollBox(QWidget *parent = nullptr);
    // Where the main window puts the graph (as its parent).
    QWidget *host() const { return host_; }
    // The graph in the box (the child named "graph", else the first TRGraph), or nullptr.
    TRGraph *graph() const;

  signals:
    void resized();

  protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void follow_graph();
    QWidget *host_ = nullptr;
};

class TGraphDock : public QMainWindow
{
    Q_OBJECT
  public:
    explicit TGraphDock(QWidget *parent = nullptr);

    // The window that receives the requests (the main window). Without one nothing is sent.
    void set_request_target(QObject *target) { target_ = target; }

    // Sizes the window for a graph view of w x h pixels (requests 7, or 8, 9 and 10 when it
    // does not fit the screen).
    void set_graph_view_size(int w, int h);
    // The screen size the sizing uses; the window's own screen when not set.
    void set_screen_size(const QSize &size) { screen_size_ = size; }

    TGraphScrollBox *sb_graph() const { return sb_graph_; }
    // The "Data" page, into which the main window moves its grid (filling it).
    QWidget *data_page() const { return data_page_; }
    QTabWidget *pages() const { return pages_; }
    QPushButton *bt_sweep_control() const { return bt_sweep_control_; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void send(int code, int arg = 0);
    void scroll_box_resized();
    void page_changed();
    void sweep_button_clicked();
    void custom_size();
    QSize screen_size() const;

    QPointer<QObject> target_;
    std::optional<QSize> screen_size_;
    bool sizing_ = false;
    QSize sized_to_; // the size set_graph_view_size gave, until its resize event arrives
    QTabWidget *pages_ = nullptr;
    TGraphScrollBox *sb_graph_ = nullptr;
    QWidget *data_page_ = nullptr;
    QLabel *status_text_ = nullptr;
    QLabel *status_size_ = nullptr;
    QPushButton *bt_sweep_control_ = nullptr;
    QAction *select_all_ = nullptr;
};

class TSweepDock : public QWidget
{
    Q_OBJECT
  public:
    explicit TSweepDock(QWidget *parent = nullptr);
    // Puts the sweep control panel into the window, filling it.
    void set_panel(QWidget *panel);
};
