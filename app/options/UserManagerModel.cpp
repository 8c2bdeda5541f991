/*
 * Edits user accounts held in a locked user table, with a name list whose positions match the
 * table's. Selecting a row loads its user into the fields; add, save and delete each change the
 * table between Lock and Unlock, then update the list to match. Name checks refuse long names and
 * names already used by a different position.
 */
#include "app/options/UserManagerModel.h"

#include "platform/ui/MessageBox.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

void CUserManagerModel::OnInitDialog() {
  for (const CString& name : m_users.GetNames()) m_list.AddName(name);
}

void CUserManagerModel::DoDataExchange(CFieldExchange& dx) {
  dx.Text(IDC_USER_NAME, m_name);
  dx.Text(IDC_PASSWORD, m_password);
  dx.Check(IDC_DISABLED, m_disabled);
  dx.Check(IDC_UPLOAD, m_upload);
  dx.Check(IDC_RECURSE, m_recurse);
  dx.Check(IDC_BROWSE, m_browse);
  dx.Check(IDC_DOWNLOAD, m_download);
}

void CUserManagerModel::ClearFields() {
  m_name.Empty();
  m_password.Empty();
  m_disabled = m_upload = m_recurse = m_browse = m_download = 0;
}

void CUserManagerModel::OnSelChangeUser() {
  const int selected = m_list.GetCurSel();
  // With no row selected, the fields keep what they held.
  if (selected < 0) return;
  m_users.Lock();
  if (const UserEntry* user = m_users.GetAt(selected)) {
    m_name = user->name;
    // An unreadable password shows empty; saving then asks for a new one.
    m_password = user->password;
    m_browse = user->browse;
    m_download = user->download;
    m_recurse = user->recurse;
    m_upload = user->upload;
    m_disabled = user->disable;
  }
  m_users.Unlock();
}

bool CUserManagerModel::IsNameRefused(int position) {
  if (m_name.GetLength() > kMaxNameLength) {
    AfxMessageBox(kNameTooLongText);
    return true;
  }
  m_users.Lock();
  const int found = m_users.FindByName(m_name);
  m_users.Unlock();
  // Logins find users by name without regard to case: a second user of a name could never log in.
  if (found >= 0 && found != position) {
    AfxMessageBox(FormatText(kUserExistsFormat, m_name));
    return true;
  }
  return false;
}

void CUserManagerModel::OnAddUser() {
  // An empty name or password makes Add do nothing, without a message.
  if (m_name.IsEmpty() || m_password.IsEmpty()) return;
  if (IsNameRefused(-1)) return;
  m_users.Lock();
  m_users.Add(m_name, m_password, m_browse, m_download, m_recurse, m_upload, m_disabled);
  m_users.Unlock();
  m_list.SetCurSel(m_list.AddName(m_name));
  ClearFields();
}

void CUserManagerModel::OnSaveUser() {
  const int selected = m_list.GetCurSel();
  if (selected < 0) return;
  if (m_password.IsEmpty()) {
    AfxMessageBox(kNoPasswordText);
    return;
  }
  if (m_name.IsEmpty()) return;
  if (IsNameRefused(selected)) return;
  m_users.Lock();
  m_users.Update(selected, m_name, m_password, m_browse, m_download, m_recurse, m_upload, m_disabled);
  m_users.Unlock();
  // The list entry is replaced only when the name changed beyond case; the selection is then
  // cleared.
  if (m_list.GetText(selected).CompareNoCase(m_name.view()) != 0) {
    m_list.DeleteName(selected);
    m_list.InsertName(selected, m_name);
    m_list.SetCurSel(-1);
  }
}

void CUserManagerModel::OnDeleteUser() {
  const int selected = m_list.GetCurSel();
  if (selected < 0) return;
  m_users.Lock();
  if (m_users.RemoveAt(selected)) {
    // The discovery account stays the same account: it moves up with the users after the removed
    // one, and is gone with it.
    const int account = GetDefaultUser();
    // Example: the account is 3 and user 1 is removed, so the account becomes 2.
    if (account == selected) {
      SetDefaultUser(-1);
    } else if (account > selected) {
      SetDefaultUser(account - 1);
    }
  }
  m_users.Unlock();
  m_list.DeleteName(selected);
  ClearFields();
  // The selection moves to the row above; removing row 0 leaves nothing selected.
  if (selected > 0) m_list.SetCurSel(selected - 1);
}
