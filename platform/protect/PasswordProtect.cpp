/*
 * Seals passwords with a per-user libsodium secret-box key and opens them again. GetKey reads the
 * 32-byte key file once, creating it through a temporary file and a hard link only when
 * protecting, and caches it in process-wide state under g_mutex, which the testing hook resets. A
 * stored value is the prefix plus base64 of nonce, MAC and ciphertext of the UTF-16LE text;
 * opening checks prefix and layout before asking for the key.
 */
#include "platform/protect/PasswordProtect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/text/Utf.h"

namespace {

constexpr char16_t kPrefix[] = u"zvp1:";
// Length of kPrefix without its terminator; Left and Mid below rely on the two matching.
constexpr int kPrefixLength = 5;
constexpr const char* kKeyFileName = "passwords.key";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::mutex g_mutex;
std::string g_testDirectory;  // guarded by g_mutex
bool g_haveKey = false;       // guarded by g_mutex
Key g_key;                    // guarded by g_mutex

std::string HomeDirectory() {
  struct passwd pw;
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      pw.pw_dir == nullptr) {
    return std::string();
  }
  return pw.pw_dir;
}

bool MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of the key file, created (mode 0700) when missing; empty when it cannot be had.
std::string KeyDirectory(bool create) {
  if (!g_testDirectory.empty()) {
    if (create && !MakeDirectory(g_testDirectory)) return std::string();
    return g_testDirectory;
  }
  const std::string home = HomeDirectory();
  if (home.empty()) return std::string();
  const std::string config = home + "/.config";
  const std::string vendor = config + "/Tessary";
  const std::string product = vendor + "/Zelvano";
  if (create) {
    if (!MakeDirectory(config) || !MakeDirectory(vendor) || !MakeDirectory(product)) return std::string();
    struct stat st;
    // Only a directory the effective user owns that has any group or other permission bit is
    // tightened to 0700; one already private is left alone.
    if (stat(product.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
      chmod(product.c_str(), 0700);
    }
  }
  return product;
}

enum class ReadResult { Read, Missing, Failed };

ReadResult ReadKeyFile(const std::string& path, Key& key) {
  // O_NOFOLLOW makes a symbolic link come back as Failed, not Missing, and O_NONBLOCK keeps open
  // from waiting on a FIFO, which the regular-file check then rejects.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat st;
  // A file of any size other than the key's, such as a 5-byte one, is Failed, so GetKey never
  // creates a key over it.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size());
  if (ok) ok = read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  close(fd);
  return ok ? ReadResult::Read : ReadResult::Failed;
}

// Writes a fresh key under a temporary name and links it into place, so that a reader never sees a
// partial key and two programs creating it at once agree on one key.
bool CreateKeyFile(const std::string& directory, const std::string& path) {
  std::string temp = directory + "/.passwords.key.XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  bool ok = fchmod(fd, 0600) == 0 && write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
            fsync(fd) == 0;
  sodium_memzero(fresh.data(), fresh.size());
  ok = close(fd) == 0 && ok;
  // When another process linked its key first, link fails with EEXIST; that still counts as
  // success, and the following read in GetKey takes the other key, so both agree.
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(temp.c_str());
  return ok;
}

// The user's key, read from its file or, when `create` is set and there is none, created. An existing
// key file that cannot be read is never replaced: that would make every stored password unreadable.
bool GetKey(bool create, Key& key) {
  if (sodium_init() < 0) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_haveKey) {
    const std::string directory = KeyDirectory(create);
    if (directory.empty()) return false;
    const std::string path = directory + "/" + kKeyFileName;
    ReadResult result = ReadKeyFile(path, g_key);
    if (result == ReadResult::Missing && create && CreateKeyFile(directory, path)) {
      result = ReadKeyFile(path, g_key);
    }
    if (result != ReadResult::Read) return false;
    g_haveKey = true;
  }
  key = g_key;
  return true;
}

}  // namespace

std::optional<CString> ProtectPassword(const CString& clear) {
  Key key;
  if (!GetKey(true, key)) return std::nullopt;
  std::vector<uint8_t> plain = ToUtf16Le(clear.view());
  // Layout: the 24-byte nonce, then the 16-byte MAC and the ciphertext as crypto_secretbox_easy
  // writes them. For "secret", 12 UTF-16LE bytes give 24 + 16 + 12 = 52 bytes.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), nonce, key.data());
  sodium_memzero(plain.data(), plain.size());
  sodium_memzero(key.data(), key.size());

  // The encoded length counts a terminating nul; 52 bytes give 72 characters plus that nul, and
  // the resize below cuts the text at it.
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.find('\0'));
  return CString(kPrefix) + CString::FromUtf8(text);
}

StoredPasswordForm UnprotectPassword(const CString& stored, CString& clear) {
  // The prefix test is case-sensitive, so "ZVP1:..." or " zvp1:" reads as a clear password.
  if (stored.Left(kPrefixLength) != kPrefix) {
    clear = stored;
    return StoredPasswordForm::Clear;
  }
  clear.Empty();
  if (sodium_init() < 0) return StoredPasswordForm::Unreadable;
  const std::string text = stored.Mid(kPrefixLength).ToUtf8();
  std::vector<unsigned char> sealed(text.size() / 4 * 3 + 3);
  size_t sealedLength = 0;
  const char* end = nullptr;
  // Rejected before the key is read: text that base64 does not fully consume, fewer bytes than
  // nonce plus MAC (an empty value decodes to 0, "c2hvcnQ=" to 5), or an odd plaintext length that
  // cannot be UTF-16LE.
  if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &sealedLength, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || sealedLength < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES ||
      (sealedLength - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES) % 2 != 0) {
    return StoredPasswordForm::Unreadable;
  }

  Key key;
  // create is false, so opening a value never creates a key file.
  if (!GetKey(false, key)) return StoredPasswordForm::Unreadable;
  const size_t cipherLength = sealedLength - crypto_secretbox_NONCEBYTES;
  std::vector<unsigned char> plain(cipherLength - crypto_secretbox_MACBYTES);
  const int opened = crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES, cipherLength,
                                                sealed.data(), key.data());
  sodium_memzero(key.data(), key.size());
  // A wrong key or any changed byte fails authentication here, leaving clear empty.
  if (opened != 0) return StoredPasswordForm::Unreadable;
  clear = CString(FromUtf16Le(plain.data(), plain.size() / 2));
  sodium_memzero(plain.data(), plain.size());
  return StoredPasswordForm::Protected;
}

CString UnreadablePasswordText() { return CString(kPrefix); }

void SetPasswordKeyDirectoryForTesting(const std::string& hostDirectory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testDirectory = hostDirectory;
  // Clearing g_haveKey makes the next GetKey read the file again, as a fresh run would.
  g_haveKey = false;
  sodium_memzero(g_key.data(), g_key.size());
}
