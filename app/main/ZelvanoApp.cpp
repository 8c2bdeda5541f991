#include "app/main/ZelvanoApp.h"

#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <wx/display.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include "app/dialogs/ServiceAddressDlg.h"
#include "app/main/AboutDlg.h"
#include "app/main/CommandIds.h"
#include "app/main/ProfileStore.h"
#include "app/main/ProgramPanes.h"
#include "app/options/ConfigSheet.h"
#include "app/sitetree/SiteTreeView.h"
#include "app/toolkit/Language.h"
#include "app/toolkit/Resources.h"
#include "app/toolkit/Shell.h"
#include "app/toolkit/WxMessageBox.h"
#include "app/update/FetchlingImport.h"
#include "app/update/UpdateChecker.h"
#include "app/update/UpdateRule.h"
#include "common/host/HostHelpers.h"
#include "common/paths/FileHelpers.h"
#include "common/text/TextHelpers.h"
#include "lanprobe/LanProbe.h"
#include "platform/fs/WindowsPath.h"
#include "platform/ui/MessageBox.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

// The modal dialogs that are open, innermost last, so that a stop signal can end them.
class COpenDialogTracker : public wxModalDialogHook {
 public:
  COpenDialogTracker() { Register(); }
  ~COpenDialogTracker() override { Unregister(); }

  // Ends every open dialog as Cancel or Escape would.
  void EndAll() {
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
      wxDialog* dialog = *it;
      GtkWidget* widget = dialog->GetHandle();
      if (widget != nullptr && GTK_IS_DIALOG(widget)) {
        // Message boxes and pickers run GTK's own dialog loop.
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
      } else if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
      }
    }
  }

 protected:
  int Enter(wxDialog* dialog) override {
    m_open.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    m_open.erase(std::remove(m_open.begin(), m_open.end(), dialog), m_open.end());
  }

 private:
  std::vector<wxDialog*> m_open;
};

namespace {

// The exit status of a start refused for a missing library; 0 otherwise.
int g_startFailureStatus = 0;

void OnStopSignal(int) { wxGetApp().RequestClose(); }

// An assertion of wx would open a modal dialog; the program writes it to standard error instead.
void LogAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  std::fprintf(stderr, "zelvano: wx assertion %s:%d %s: %s %s\n", file.utf8_str().data(), line, func.utf8_str().data(),
               cond.utf8_str().data(), msg.utf8_str().data());
}

// fetchling beside the program, by its whole path. A bare name would be looked up through the run path
// of whoever calls dlopen (a sanitizer's dlopen wrapper is not the program) and through the system's
// library folders.
std::string FetchlingPath() {
  const std::optional<std::string> dir = MapToHostPath(GetModuleDirectory());
  return dir && !dir->empty() ? *dir + "/" + kFetchlingLibrary : kFetchlingLibrary;
}

}  // namespace

CZelvanoApp::CZelvanoApp() : CCommandTarget("CZelvanoApp"), guard(u"Zelvano") {
  OnCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
  OnCommand(ID_HELP_CHECK_UPDATE, [this] { OnCheckUpdate(); });
  OnCommand(ID_APP_EXIT, [this] {
    if (m_mainFrame != nullptr) m_mainFrame->Close();
  });
}

CZelvanoApp::~CZelvanoApp() = default;

int CZelvanoApp::RunProgram(int argc, char** argv) {
  const int status = wxEntry(argc, argv);
  return g_startFailureStatus != 0 ? g_startFailureStatus : status;
}

bool CZelvanoApp::OnInit() {
  wxSetAssertHandler(&LogAssert);
  // Like a program whose library is missing, nothing starts without fetchling.
  std::string missing;
  if (!LoadFetchling(FetchlingPath().c_str(), &missing)) {
    std::fprintf(stderr, "zelvano: %s\n", missing.c_str());
    UseChineseInterface();
    ShowMessageBox(FormatText(u"无法加载 %s，程序不能启动。\n%s", CString::FromUtf8(kFetchlingLibrary),
                              CString::FromUtf8(missing)));
    g_startFailureStatus = kMissingLibraryStatus;
    return false;
  }
  // A second instance stops before it reads or writes anything.
  if (guard.already_running) return false;
  signal(SIGPIPE, SIG_IGN);
  SetSignalHandler(SIGTERM, &OnStopSignal);
  SetSignalHandler(SIGINT, &OnStopSignal);
  m_dialogs = std::make_unique<COpenDialogTracker>();
  UseChineseInterface();
  InstallWxMessageBox();
  wxInitAllImageHandlers();
  if (InitInstance()) return true;
  // wx runs OnExit only after a successful OnInit: shut down here.
  ExitInstance();
  return false;
}

int CZelvanoApp::OnExit() { return ExitInstance(); }

bool CZelvanoApp::InitInstance() {
  m_profile = std::make_unique<CProfileStore>(CProfileStore::DefaultPath());
  m_instance = std::make_unique<CInstance>();
  if (!StartUp() || m_closeRequested) return false;

  ProgramPanes panes = CreateProgramPanes(*m_instance);
  auto* frame = new CMainFrame(this, std::move(panes.site_tree), std::move(panes.task_list));
  if (!frame->LoadFrame()) return false;
  if (m_closeRequested) {
    // Asked to stop while the window was being made (a box was up).
    frame->Destroy();
    return false;
  }
  m_mainFrame = frame;
  frame->SetOptionsSheet([frame] { RunConfigSheet(frame); });
  frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == frame) m_mainFrame = nullptr;
    event.Skip();
  });
  // The tasks end and the documents are saved while the window is still up, so that a save that failed
  // is told in it. The browses under way end first, so that no answer lands after the saves.
  frame->Bind(wxEVT_CLOSE_WINDOW, [this, frame](wxCloseEvent& event) {
    if (auto* tree = dynamic_cast<CSiteTreeView*>(frame->GetPane(0).window)) tree->GetSiteTree().CancelBrowses();
    m_instance->SaveForExit();
    TellUnsavedDocuments();
    event.Skip();
  });
  SetTopWindow(frame);
  wxIconBundle icons;
  for (const wxIcon& icon : {LoadIconResource(128, 32), LoadIconResource(171, 16)}) {
    if (icon.IsOk()) icons.AddIcon(icon);
  }
  frame->SetIcons(icons);
  // Maximised; without a window manager Maximize does nothing, so the frame also takes the screen's
  // work area itself.
  frame->SetSize(wxDisplay(frame).GetClientArea());
  frame->Maximize();
  frame->Show();
  frame->Raise();
  CallAfter([this] { ShowLoadWarnings(); });
  return true;
}

bool CZelvanoApp::StartUp() {
  const int update_accepted = RunUpdateCheckWhenDue(
      m_profile->GetProfileString(kUpdateSection, kLastUpdateDateEntry), CTime::GetCurrentTime(),
      [this](const CString& today) { m_profile->WriteProfileString(kUpdateSection, kLastUpdateDateEntry, today); },
      [this] { return CUpdateChecker().CheckForUpdate(GetUpdateUrl()); });
  if (update_accepted != 0) {
    StartUpdater();
    return false;
  }

  m_instance->LoadDocuments();
  if (GetStartService() == 0) return true;

  CString address;
  const int adapters = GetAdapterCount();
  if (adapters > 1) {
    AfxMessageBox(u"老大,你网卡好多,我该用那一个?");
    address = ChooseServiceAddress();
    if (address.IsEmpty()) return true;
  } else if (adapters < 1) {
    AfxMessageBox(u"无法得到网卡信息,请确认网卡是否启用!");
    return false;
  } else {
    address = GetLocalHostAddress();
  }
  m_instance->StartService(address);
  return true;
}

int CZelvanoApp::ExitInstance() {
  // The main window and its panes are gone before the documents are saved.
  DeletePendingObjects();
  ShutDown();
  return wxApp::OnExit();
}

void CZelvanoApp::ShutDown() {
  if (!m_instance) return;
  m_instance->Shutdown();
  TellUnsavedDocuments();
}

void CZelvanoApp::TellUnsavedDocuments() {
  // What did not reach its file is lost with the program: it is said before the program ends.
  for (const CString& path : m_instance->GetUnsavedDocuments()) {
    if (std::find(m_toldUnsaved.begin(), m_toldUnsaved.end(), path) != m_toldUnsaved.end()) continue;
    m_toldUnsaved.push_back(path);
    std::fprintf(stderr, "zelvano: could not save %s\n", path.ToUtf8().c_str());
    ShowMessageBox(FormatText(u"保存文件 %s 失败!", path));
  }
}

CString CZelvanoApp::ChooseServiceAddress() {
  CServiceAddressDlg dialog(nullptr);
  if (dialog.ShowModal() != wxID_OK) return CString();
  return dialog.m_selection;
}

void CZelvanoApp::OnAppAbout() {
  CAboutDlg dialog(m_mainFrame);
  dialog.ShowModal();
}

void CZelvanoApp::OnCheckUpdate() {
  m_profile->WriteProfileString(kUpdateSection, kLastUpdateDateEntry, FormatDateText(CTime::GetCurrentTime()));
  if (CUpdateChecker().CheckForUpdate(GetUpdateUrl()) == 0) return;
  StartUpdater();
  if (m_mainFrame != nullptr) {
    wxCommandEvent exit(wxEVT_MENU, ToWxCommandId(ID_APP_EXIT));
    wxQueueEvent(m_mainFrame, exit.Clone());
  }
}

void CZelvanoApp::RequestClose() {
  m_closeRequested = true;
  if (m_dialogs) m_dialogs->EndAll();
  if (m_mainFrame != nullptr && !m_mainFrame->IsBeingDeleted()) m_mainFrame->Close(true);
  wxWakeUpIdle();
}

CString CZelvanoApp::GetUpdateUrl() const { return m_profile->GetProfileString(kUpdateSection, kUpdateUrlEntry); }

void CZelvanoApp::ShowLoadWarnings() {
  for (const CString& text : m_instance->GetLoadWarnings()) {
    if (m_closeRequested) return;
    AfxMessageBox(text);
  }
}
