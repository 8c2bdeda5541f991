/*
 * Implements three wxWidgets views. CChildView is a report list whose mode chooses its columns;
 * mode 2 also fills one row per statistic, and a timer with id TIMER_STATISTICS inserts those rows
 * again. CTaskTreeView fills its image list and two top-level items the first time it is empty.
 * CSplashWnd loads one picture from a file or a resource and only then creates a borderless frame
 * of that size. The frame can be dragged, and it refuses to close until its close flag is set.
 */
#include "app/views/AuxiliaryViews.h"

#include <wx/dcclient.h>
#include <wx/log.h>

#include <optional>
#include <string>

#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"
#include "platform/fs/WindowsPath.h"

namespace {

// Rows follow this order. Each row shows the label in both columns.
constexpr const char16_t* kStatistics[] = {u"运行时间", u"任务", u"服务统计", u"累计下载数据", u"累计上传数据"};

}  // namespace

CChildView::CChildView(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT), m_timer(this, TIMER_STATISTICS) {
  Bind(wxEVT_TIMER, [this](wxTimerEvent& event) { OnTimer(event.GetId()); });
}

void CChildView::OnInitialUpdate() {
  if (m_initialised) return;
  m_initialised = true;
  // m_mode starts at -1, so this first SetMode(2) is never skipped by the same-mode return.
  SetMode(2);
}

void CChildView::SetMode(int mode) {
  // Setting the current mode again keeps the columns and rows as they are.
  if (mode == m_mode) return;
  m_mode = mode;
  ClearAll();
  // Modes other than 0 and 2 leave the list with no columns at all.
  if (mode == 2 || mode == 0) {
    AppendColumn(ToWx(u"项目"), wxLIST_FORMAT_LEFT, 100);
    AppendColumn(ToWx(u"值"), wxLIST_FORMAT_LEFT, mode == 2 ? 350 : 200);
  }
  if (mode == 2) InsertStatisticRows();
}

void CChildView::InsertStatisticRows() {
  // Inserting at indices 0 to 4 puts the new rows ahead of any existing rows, so a second call
  // gives 10 rows.
  long row = 0;
  for (const char16_t* label : kStatistics) {
    const long item = InsertItem(row++, ToWx(label));
    SetItem(item, 1, ToWx(label));
  }
}

void CChildView::OnTimer(int id) {
  // Any two-column list qualifies, so in mode 0 the timer also adds the rows.
  if (id == TIMER_STATISTICS && GetColumnCount() == 2) InsertStatisticRows();
}

CTaskTreeView::CTaskTreeView(wxWindow* parent)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT) {}

void CTaskTreeView::OnInitialUpdate() {
  // The hidden root counts as an item, so any call after the first adds nothing.
  if (GetCount() > 0) return;
  // The images are 16 by 16 with a mask, with room for 3. AssignImageList passes ownership to the
  // tree.
  auto* images = new wxImageList(16, 16, true, 3);
  // Images 0, 1 and 2 are icons 170, 172 and 171, in that order. The two items use images 0 and 1.
  for (int id : {170, 172, 171}) images->Add(LoadIconResource(id));
  AssignImageList(images);
  // wxTR_HIDE_ROOT hides this unnamed root, so its children show as the top level.
  const wxTreeItemId root = AddRoot(wxString());
  AppendItem(root, ToWx(u"任务摘要"), 0);
  AppendItem(root, ToWx(u"全局统计"), 1);
}

CSplashWnd::CSplashWnd(const CString& path) : m_fromFile(true), m_path(path) {}

CSplashWnd::CSplashWnd(int resource) : m_fromFile(false), m_resource(resource) {}

bool CSplashWnd::Create(wxWindow* parent) {
  if (m_fromFile) {
    // A path with no host form leaves the bitmap invalid, and Create then returns false.
    const std::optional<std::string> host = MapToHostPath(m_path);
    wxLogNull quiet;  // a picture that cannot be read is no error to show
    if (host) m_bitmap.LoadFile(wxString::FromUTF8(*host), wxBITMAP_TYPE_ANY);
  } else {
    m_bitmap = LoadBitmapResource(m_resource);
  }
  // The frame is never created without a picture, so a failed Create leaves no window behind.
  if (!m_bitmap.IsOk()) return false;
  if (!wxFrame::Create(parent, wxID_ANY, wxString(), wxDefaultPosition, m_bitmap.GetSize(),
                       wxFRAME_NO_TASKBAR | wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW)) {
    return false;
  }
  SetCursor(wxCursor(wxCURSOR_ARROW));
  CentreOnScreen();
  Bind(wxEVT_PAINT, &CSplashWnd::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CSplashWnd::OnLeftDown, this);
  Bind(wxEVT_MOTION, &CSplashWnd::OnMotion, this);
  Bind(wxEVT_CLOSE_WINDOW, &CSplashWnd::OnClose, this);
  Show();
  return true;
}

void CSplashWnd::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (m_bitmap.IsOk()) dc.DrawBitmap(m_bitmap, 0, 0);
}

// Records where the click landed inside the window.
void CSplashWnd::OnLeftDown(wxMouseEvent& event) { m_grab = event.GetPosition(); }

void CSplashWnd::OnMotion(wxMouseEvent& event) {
  // Moves the window so that the point grabbed stays under the pointer.
  if (event.Dragging() && event.LeftIsDown()) Move(ClientToScreen(event.GetPosition()) - m_grab);
}

void CSplashWnd::OnClose(wxCloseEvent& event) {
  // A close that cannot be vetoed destroys the window even without the flag.
  if (m_close || !event.CanVeto()) {
    Destroy();
  } else {
    event.Veto();
  }
}
