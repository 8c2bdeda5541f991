/*
 * Builds the About box in its constructor: a row of the program icon (when the resource loads),
 * two text lines and an OK button, sized in dialog units. The version line starts empty and is
 * filled in when the dialog is initialised.
 */
#include "app/main/AboutDlg.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"
#include "app/update/ProgramVersion.h"
#include "platform/text/CString.h"

namespace {

constexpr char16_t kFontFace[] = u"宋体";
constexpr int kFontPoints = 9;

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, ToWx(u"关于 Zelvano")) {
  // The dialog's own font, which its controls and its dialog units follow.
  SetFont(wxFont(wxFontInfo(kFontPoints).FaceName(ToWx(kFontFace))));
  // Left empty here; OnInitDialog sets the version text.
  m_versionText = new wxStaticText(this, IDC_VERSION_TEXT, wxString());
  auto* texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(m_versionText);
  // Dialog units depend on the font, so SetFont must come before these conversions; 4 units high
  // becomes the gap between the lines.
  texts->AddSpacer(ConvertDialogToPixels(wxSize(0, 4)).GetHeight());
  texts->Add(new wxStaticText(this, wxID_ANY, ToWx(u"局域网文件共享")));

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const wxIcon icon = LoadIconResource(128, 32);
  // Without the icon the row holds only the texts and the button.
  if (icon.IsOk())
    row->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxRIGHT, ConvertDialogToPixels(wxSize(7, 0)).GetWidth());
  row->Add(texts, 1, wxALIGN_CENTER_VERTICAL);
  auto* ok = new wxButton(this, wxID_OK, ToWx(u"确定"));
  ok->SetDefault();
  row->Add(ok, 0, wxLEFT | wxALIGN_TOP, ConvertDialogToPixels(wxSize(7, 0)).GetWidth());

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(row, 1, wxEXPAND | wxALL, ConvertDialogToPixels(wxSize(7, 0)).GetWidth());
  SetSizer(outer);
  // The client area is at least 235 by 55 dialog units; Fit then sizes the dialog to its contents.
  SetMinClientSize(ConvertDialogToPixels(wxSize(235, 55)));
  Fit();
  Bind(wxEVT_INIT_DIALOG, &CAboutDlg::OnInitDialog, this);
}

void CAboutDlg::OnInitDialog(wxInitDialogEvent&) {
  m_versionText->SetLabel(ToWx(FormatText(u"Zelvano %s 版", kProgramVersion)));
}
