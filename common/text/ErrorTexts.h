#pragma once

#include "platform/text/CString.h"

// Result codes that peer replies carry, and their texts.
enum : int {
  ERR_SUCCESS = 0,
  ERR_USER_NOT_FOUND = 1,
  ERR_WRONG_PASSWORD = 2,
  ERR_FILE_ACCESS_DENIED = 3,
  ERR_FILE_NOT_FOUND = 4,
  ERR_OPEN_FILE_FAILED = 5,
  ERR_CREATE_DIR_FAILED = 6,
};

inline constexpr int ERROR_TEXT_COUNT = 7;

inline constexpr const char16_t* ERROR_TEXTS[ERROR_TEXT_COUNT] = {
    u"操作成功", u"用户名不存在", u"口令错误", u"文件禁止访问", u"文件不存在", u"打开文件失败", u"创建目录失败",
};

// The text of a result code; empty for a code outside the table.
inline CString ErrorText(int code) {
  return (code >= 0 && code < ERROR_TEXT_COUNT) ? CString(ERROR_TEXTS[code]) : CString();
}
