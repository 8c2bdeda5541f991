#pragma once

#include "app/options/OptionPage.h"
#include "platform/text/CString.h"

class CLockedUserTable;

// The list of user names of the user manager page, as its logic sees it: position i shows user i.
class IUserNameList {
 public:
  virtual ~IUserNameList() = default;
  virtual int GetCount() const = 0;
  virtual CString GetText(int index) const = 0;
  // Appends a name; gives its position.
  virtual int AddName(const CString& name) = 0;
  virtual void InsertName(int index, const CString& name) = 0;
  virtual void DeleteName(int index) = 0;
  // -1: nothing selected.
  virtual int GetCurSel() const = 0;
  virtual void SetCurSel(int index) = 0;
};

// "用户管理": adds, changes and removes the accounts of the share service. Every change goes at once
// into the user table and the options, whichever button later closes the sheet.
class CUserManagerModel : public COptionPage {
 public:
  enum ControlId {
    IDC_BROWSE = 1000,
    IDC_DOWNLOAD = 1001,
    IDC_UPLOAD = 1002,
    IDC_RECURSE = 1003,
    IDC_SAVE_USER = 1005,
    IDC_DELETE_USER = 1007,
    IDC_USERS = 1009,
    IDC_DISABLED = 1010,
    IDC_USER_NAME = 1020,
    IDC_PASSWORD = 1021,
    IDC_ADD_USER = 1040,
  };
  static constexpr int kMaxNameLength = 12;
  static constexpr int kMaxPasswordLength = 20;

  CUserManagerModel(CLockedUserTable& users, IUserNameList& list) : m_users(users), m_list(list) {}

  // Fills the list with the users' names.
  void OnInitDialog() override;
  void DoDataExchange(CFieldExchange& dx) override;

  // Each works on the members, which the page takes from its fields first and shows after.
  // Shows the selected user.
  void OnSelChangeUser();
  // Adds a user from the fields when it has a name and a password, selects it and clears the fields. A
  // name longer than the field or one another user has is refused with a message.
  void OnAddUser();
  // Rewrites the selected user from the fields; an empty password, a name longer than the field or one
  // another user has is refused with a message.
  void OnSaveUser();
  // Removes the selected user by its position; the discovery account follows the removal.
  void OnDeleteUser();

  CString m_name;
  CString m_password;
  int m_disabled = 0;
  int m_upload = 0;
  int m_recurse = 0;
  int m_browse = 0;
  int m_download = 0;

 private:
  void ClearFields();
  // Shows why the name of the fields cannot be the name of the user at `position` (-1: a new user).
  bool IsNameRefused(int position);

  CLockedUserTable& m_users;
  IUserNameList& m_list;
};

inline constexpr char16_t kNoPasswordText[] = u"请输入用户口令!";
inline constexpr char16_t kNameTooLongText[] = u"用户名最多12个字符!";
inline constexpr char16_t kUserExistsFormat[] = u"用户 %s 已经存在!";
