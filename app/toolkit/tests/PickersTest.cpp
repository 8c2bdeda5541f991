/*
 * Tests the folder and file pickers through a hook that answers each request in place of a dialog
 * and records it. The tests check how chosen host paths come back in Windows form and what each
 * request carries. The last test lets real dialogs open and cancels them.
 */
#include "app/toolkit/Pickers.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/frame.h>
#include <wx/tokenzr.h>

#include "app/toolkit/tests/support/ModalAnswer.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"

namespace {

class PickersTest : public ::testing::Test {
 protected:
  ~PickersTest() override {
    // The hook captures this fixture, so it is cleared before the fixture goes away.
    SetPickerAnswer(nullptr);
    frame_->Destroy();
  }

  // Answers every picker with `chosen`, recording the requests.
  void Choose(std::optional<std::string> chosen) {
    SetPickerAnswer([this, chosen](const PickerRequest& request) {
      requests_.push_back(request);
      return chosen;
    });
  }

  wxFrame* frame_ = new wxFrame(nullptr, wxID_ANY, "owner");
  std::vector<PickerRequest> requests_;
};

TEST_F(PickersTest, ChosenFolderComesBackInWindowsFormWithABackslash) {
  const std::string home = HostHomeDirectory();
  struct Case {
    std::optional<std::string> chosen;
    const char16_t* expected;
  };
  // Paths under home map below C: and other absolute paths below Z:, each with a trailing
  // backslash; no choice gives empty text.
  const Case cases[] = {{home + "/Music", u"C:\\Music\\"},
                        {home + "/下载/新", u"C:\\下载\\新\\"},
                        {home, u"C:\\"},
                        {"/srv/share", u"Z:\\srv\\share\\"},
                        {"/", u"Z:\\"},
                        {std::nullopt, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.expected).ToUtf8());
    Choose(c.chosen);
    EXPECT_EQ(BrowseForFolder(frame_, u"选择共享目录"), CString(c.expected));
  }
  ASSERT_FALSE(requests_.empty());
  EXPECT_EQ(requests_[0].kind, PickerRequest::Kind::Folder);
  EXPECT_EQ(requests_[0].title, wxString::FromUTF8("选择共享目录"));
}

TEST_F(PickersTest, FolderPickerWithoutOwnerAsksNothing) {
  Choose(HostHomeDirectory());
  // With no owner window the hook is never consulted.
  EXPECT_EQ(BrowseForFolder(nullptr, u"x"), CString());
  EXPECT_TRUE(requests_.empty());
}

TEST_F(PickersTest, ChosenFileComesBackInWindowsForm) {
  Choose(HostHomeDirectory() + "/a b.mp3");
  EXPECT_EQ(ChooseOpenFile(), CString(u"C:\\a b.mp3"));
  Choose(std::nullopt);
  EXPECT_EQ(ChooseOpenFile(), CString());
}

TEST_F(PickersTest, FileFilterOffersEveryFile) {
  Choose(std::nullopt);
  ChooseOpenFile();
  ASSERT_EQ(requests_.size(), 1u);
  const wxString wildcard = requests_[0].wildcard;
  // One description and one pattern list.
  ASSERT_EQ(wildcard.Freq('|'), 1);
  const wxString patterns = wildcard.AfterFirst('|');
  for (const char* name : {"song.mp3", "clip.MOV", "README", "archive.tar.gz", ".hidden"}) {
    SCOPED_TRACE(name);
    bool matched = false;
    for (const wxString& pattern : wxStringTokenize(patterns, ";"))
      matched = matched || wxMatchWild(pattern, name, false);
    EXPECT_TRUE(matched);
  }
}

TEST_F(PickersTest, RealDialogsCancelledGiveEmptyText) {
  // No hook is set here, so real dialogs open, and ModalAnswer cancels each one, counting two.
  zelvano::testing::ModalAnswer cancel(wxID_CANCEL);
  EXPECT_EQ(BrowseForFolder(frame_, u"x"), CString());
  EXPECT_EQ(ChooseOpenFile(), CString());
  EXPECT_EQ(cancel.dialogs(), 2);
}

}  // namespace
