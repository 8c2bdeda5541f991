#pragma once

#include <optional>
#include <string>

#include "platform/text/CString.h"

// Stored passwords are kept in a protected text form: sealed (libsodium secret box) with a random key of
// the user's own, kept in the user's config directory (~/.config/Tessary/Zelvano, mode 0700) in a file of
// mode 0600 that the first protection creates. No key is ever built into the program.

// The protected text form of `clear`; nothing when the key cannot be read or created.
std::optional<CString> ProtectPassword(const CString& clear);

enum class StoredPasswordForm {
  Clear,       // not in the protected form: a clear password from an older file
  Protected,   // in the protected form, opened with the user's key
  Unreadable,  // in the protected form, but it cannot be opened (the key is lost or not this user's, or
               // the value is damaged)
};

// Reads a stored value into `clear`: the opened password, the value itself when it is a clear password,
// or empty text when it cannot be opened. Every value that begins with the protected form's prefix is
// in the protected form.
StoredPasswordForm UnprotectPassword(const CString& stored, CString& clear);

// The stored form of a password that could not be protected: it reads back as Unreadable, never as a
// password.
CString UnreadablePasswordText();

// For tests: keep the key file in `hostDirectory` from now on (created when missing) and forget the key
// held in memory.
void SetPasswordKeyDirectoryForTesting(const std::string& hostDirectory);
