/*
 * Checks how the wx message box layer turns engine calls (AfxMessageBox, AskYesNo, ShowMessageBox)
 * into wxMessageDialog boxes. ModalAnswer answers each box without opening it and records its
 * message, caption and style. Tests that install the hook remove it again with
 * SetMessageBoxHook(nullptr) so later tests start without it.
 */
#include "app/toolkit/WxMessageBox.h"

#include <thread>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include "app/toolkit/tests/support/ModalAnswer.h"
#include "app/toolkit/tests/support/PumpEvents.h"
#include "platform/ui/MessageBox.h"

using zelvano::testing::ModalAnswer;

namespace {

TEST(WxMessageBoxTest, EngineMessagesBecomeOkOnlyWarningBoxes) {
  InstallWxMessageBox();
  ModalAnswer answer(wxID_OK);
  EXPECT_EQ(AfxMessageBox(u"连接服务器 1.2.3.4 80 失败!"), IDOK);
  SetMessageBoxHook(nullptr);

  ASSERT_EQ(answer.boxes().size(), 1u);
  EXPECT_EQ(answer.boxes()[0].message, wxString::FromUTF8("连接服务器 1.2.3.4 80 失败!"));
  EXPECT_EQ(answer.boxes()[0].caption, "Zelvano");
  const long style = answer.boxes()[0].style;
  EXPECT_TRUE(style & wxOK);
  EXPECT_FALSE(style & (wxYES_NO | wxCANCEL));
  EXPECT_TRUE(style & wxICON_WARNING);
}

TEST(WxMessageBoxTest, QuestionIsYesNoWithTheQuestionIconAndItsDefaultButton) {
  // Four runs, each default button with each answer; a fresh ModalAnswer per run keeps boxes() at
  // exactly one entry.
  for (const DefaultButton enter : {DefaultButton::Yes, DefaultButton::No}) {
    for (const auto& [id, expected] : {std::pair{wxID_YES, true}, std::pair{wxID_NO, false}}) {
      ModalAnswer answer(id);
      EXPECT_EQ(AskYesNo(u"1 个文件已经存在, 是否覆盖?", enter), expected);
      ASSERT_EQ(answer.boxes().size(), 1u);
      EXPECT_TRUE(answer.boxes()[0].style & wxYES_NO);
      EXPECT_TRUE(answer.boxes()[0].style & wxICON_QUESTION);
      EXPECT_EQ((answer.boxes()[0].style & wxNO_DEFAULT) != 0, enter == DefaultButton::No);
    }
  }
}

TEST(WxMessageBoxTest, BoxesShowPathsWithOneSeparator) {
  InstallWxMessageBox();
  ModalAnswer answer(wxID_YES);
  AfxMessageBox(u"不能上传整个磁盘 Z:\\\\。");
  AskYesNo(u"创建下载保存目录 Z:\\\\home//dl\\ 失败");
  SetMessageBoxHook(nullptr);
  ASSERT_EQ(answer.boxes().size(), 2u);
  EXPECT_EQ(answer.boxes()[0].message, wxString::FromUTF8("不能上传整个磁盘 Z:\\。"));
  EXPECT_EQ(answer.boxes()[1].message, wxString::FromUTF8("创建下载保存目录 Z:\\home\\dl\\ 失败"));
}

TEST(WxMessageBoxTest, BoxFromAnotherThreadIsShownByTheEventLoop) {
  ModalAnswer answer(wxID_OK);
  std::thread worker([] { ShowMessageBox(u"来自工作线程"); });
  // After the worker returned, no box was recorded yet: a box from another thread is queued and
  // appears only once the UI thread pumps events.
  worker.join();
  EXPECT_TRUE(answer.boxes().empty());
  ASSERT_TRUE(zelvano::testing::PumpEventsUntil([&] { return !answer.boxes().empty(); }));
  EXPECT_EQ(answer.boxes()[0].message, wxString::FromUTF8("来自工作线程"));
}

}  // namespace
