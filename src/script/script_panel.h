#pragma once
// The script panel `pn_script`: the toolbar `tb_program`, the program editor, the watch list
// `lb_watch` with its popup menu `pm_watch`, and the status bar `sb_program`. It owns the
// script host and gives it its view of the editor. The panel docks in the Script page or
// floats in the script window `Tfm_script` ("PX2400 Script").

#include "script/script_host.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class ProgramEditor;

// The undocked script window. Closing it docks the panel back (through the main window's
// request 17 when there is one).
class Tfm_script : public QWidget {
    Q_OBJECT

public:
    explicit Tfm_script(QWidget *parent = nullptr);

signals:
    void close_requested();

protected:
    void closeEvent(QCloseEvent *e) override;
};

// One panel of the script status bar: a fixed-width text. Unlike a label, a new text only
// repaints the panel; it never asks the status bar to lay itself out again, which would
// repaint the whole script panel several times a second while a program runs.
class StatusPanel : public QWidget {
    Q_OBJECT

public:
    StatusPanel(int width, QWidget *parent);
    QString text() const { return text_; }
    void setText(const QString &text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QString text_;
};

// The questions and file dialogs of the panel, replaceable so tests answer them.
struct ScriptDialogs {
    std::function<QString(const QString &proposed)> open_program; // a path, empty when cancelled
    std::function<QString(const QString &proposed)> save_program;
    std::function<bool(const QString &text)> confirm_overwrite;   // OK / Cancel
    std::function<int(const QString &text)> ask_save;             // 1 Yes, 0 No, -1 Cancel
    std::function<QString()> watch_name;                          // "Add Watch": empty when cancelled
    std::function<void(const QString &text)> error;
};

// What the panel needs of the main window; every member may stay empty (a panel on its own
// runs programs at once and docks itself back).
struct ScriptPanelWindow {
    std::function<void()> show_script_page;  // make the Script page visible and current
    std::function<void()> hide_script_page;  // hide it and show the Sweep page
    std::function<bool()> script_page_active;
    std::function<void()> script_window_closed; // the main window docks the panel (request 17)
    std::function<void(bool expand)> expand_program; // Expand / Contract of the program editor
};

class ScriptPanel : public QWidget {
    Q_OBJECT

public:
    // `dock_page`: the page the panel fills while docked (its parent).
    explicit ScriptPanel(QWidget *dock_page);
    ~ScriptPanel() override;

    ScriptHost &host() { return host_; }
    ProgramEditor *editor() const { return m_program; }
    Tfm_script *script_window() const { return fm_script; }
    void set_window(ScriptPanelWindow window) { window_ = std::move(window); }
    ScriptDialogs &dialogs() { return dialogs_; }
    // The host's window hooks the panel does not fill itself (meters, state machine).
    ScriptHostView &host_view() { return host_.view(); }

    void undock();
    void dock();
    bool docked() const { return docked_; }
    // Shows the host's status texts and watch list.
    void refresh_status();
    void refresh_watch_list();
    // The main File menu shares New, Load, Save and Save As.
    QList<QAction *> file_actions() const;

    QToolBar *tb_program;
    ProgramEditor *m_program;
    QTreeWidget *lb_watch;
    QMenu *pm_watch;
    QStatusBar *sb_program;
    QAction *ac_new_program, *ac_load_program, *ac_save_program, *ac_save_as;
    QAction *ac_run_program, *ac_step_program, *ac_stop_program;
    QAction *ac_cut, *ac_copy, *ac_paste, *ac_clear, *ac_undo, *ac_redo, *ac_unindent, *ac_indent;
    QAction *ac_comment_selection, *ac_uncomment_selection, *ac_goto_line, *ac_find, *ac_replace;
    QAction *ac_preview, *ac_print;
    QAction *ac_script_undock, *ac_dock_script, *ac_expand_program, *ac_contract_program;
    QAction *ac_add_watch, *ac_delete_watch, *ac_clear_watch, *ac_watch_move_up, *ac_watch_move_down;

private:
    void build();
    void connect_host();
    bool save_as();
    void load();
    void set_running(bool running);
    std::vector<int> selected_watch_rows() const;
    QString proposed_name() const;

    ScriptHost host_;
    ScriptDialogs dialogs_;
    ScriptPanelWindow window_;
    QWidget *dock_page_;
    QPointer<Tfm_script> fm_script;
    StatusPanel *status_panels_[3];
    bool docked_ = true;
    QString last_dialog_name_;
};
