#pragma once

#include <memory>
#include <vector>

#include <wx/app.h>

#include "app/main/CommandRouter.h"
#include "app/main/MainFrame.h"
#include "common/guard/SingleInstanceGuard.h"
#include "instance/Instance.h"
#include "platform/text/CString.h"

class CProfileStore;
class COpenDialogTracker;

// The application object: refuses to run beside another instance, runs start-up (the update check,
// the documents, the choice of the service address, the share service), creates and shows the main
// window, and when the event loop ends runs shut-down. Answers the About and check-for-update commands
// and the exit command.
class CZelvanoApp : public wxApp, public CCommandTarget {
 public:
  // The exit status of a start refused because a library is missing.
  static constexpr int kMissingLibraryStatus = 3;

  CZelvanoApp();
  ~CZelvanoApp() override;

  // The program's main: runs wx with this application; the process's exit status.
  static int RunProgram(int argc, char** argv);

  bool OnInit() override;
  int OnExit() override;

  // Start-up up to a shown main window; false ends the program, and OnInit then runs ExitInstance.
  bool InitInstance();
  bool StartUp();
  int ExitInstance();
  void ShutDown();
  // Runs the address dialog; the chosen address, or empty when none was chosen.
  CString ChooseServiceAddress();
  void OnAppAbout();
  void OnCheckUpdate();

  // What SIGTERM and SIGINT do: ends the open modal dialogs as Cancel would and closes the main window
  // as the exit command does; during start-up, keeps the window from being made.
  void RequestClose();

  // The instance core; exists from start-up on.
  CInstance& GetInstance() { return *m_instance; }

  // Held from the application object's construction: tells a second instance that one runs.
  CSingleInstanceGuard guard;

 private:
  CString GetUpdateUrl() const;
  // Tells what loading the documents logged as errors (a file moved aside), once the window is up.
  void ShowLoadWarnings();
  // Tells each document that the instance could not save (stderr and a box), once.
  void TellUnsavedDocuments();

  std::unique_ptr<CInstance> m_instance;
  std::unique_ptr<CProfileStore> m_profile;
  std::unique_ptr<COpenDialogTracker> m_dialogs;
  CMainFrame* m_mainFrame = nullptr;
  bool m_closeRequested = false;
  std::vector<CString> m_toldUnsaved;
};

wxDECLARE_APP(CZelvanoApp);
