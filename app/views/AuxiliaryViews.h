#pragma once

#include <memory>

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include "platform/text/CString.h"

// Views that belong to the program but that no window creates.

// A list of statistics: mode 2 shows the columns "项目" and "值" and one row per statistic, mode 0 the
// same columns without rows; other modes show nothing.
class CChildView : public wxListCtrl {
 public:
  static constexpr int TIMER_STATISTICS = 769;

  explicit CChildView(wxWindow* parent);

  // Once: full-row selection and mode 2.
  void OnInitialUpdate();
  // Rebuilds the columns when the mode changes.
  void SetMode(int mode);
  int GetMode() const { return m_mode; }
  // The statistics timer inserts the rows again, in front of the rows there are.
  void OnTimer(int id);

 private:
  void InsertStatisticRows();

  int m_mode = -1;
  bool m_initialised = false;
  wxTimer m_timer;
};

// A summary tree with the roots "任务摘要" and "全局统计".
class CTaskTreeView : public wxTreeCtrl {
 public:
  explicit CTaskTreeView(wxWindow* parent);
  // When the tree is empty: its images and the two roots.
  void OnInitialUpdate();
};

// A borderless window of one picture, centred on the screen, kept off the task bar; it can be dragged
// with the left button and closes only once its close flag is set. The picture is a bitmap file or a
// bitmap resource of the program.
class CSplashWnd : public wxFrame {
 public:
  // From the bitmap file `path` (Windows form).
  explicit CSplashWnd(const CString& path);
  // From bitmap resource `resource`.
  explicit CSplashWnd(int resource);

  // Loads the picture and makes the window of its size, shown; false (no window) when the picture
  // cannot be loaded.
  bool Create(wxWindow* parent);
  void SetCloseFlag(bool close) { m_close = close; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnClose(wxCloseEvent& event);

  bool m_close = false;
  wxBitmap m_bitmap;
  bool m_fromFile;
  int m_resource = 0;
  CString m_path;
  wxPoint m_grab;
};
