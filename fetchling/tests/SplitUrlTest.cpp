#include <gtest/gtest.h>

#include <string>

#include "fetchling/HttpClient.h"

namespace {

struct SplitCase {
  std::string url;
  std::string scheme, user, password, host;
  int port;
  std::string path;
};

TEST(SplitUrlTest, SplitsIntoItsParts) {
  const std::string long_host(5000, 'h');
  const std::string long_path = "/" + std::string(3000, 'p');
  const SplitCase cases[] = {
      {"http://h/a/b.xml", "http", "", "", "h", 80, "/a/b.xml"},
      {"https://u:p@h:8443", "https", "u", "p", "h", 8443, "/"},
      {"h/x", "http", "", "", "h", 80, "/x"},
      {"ftp://h/f.txt", "ftp", "", "", "h", 21, "/f.txt"},
      {"HTTPS://h/", "HTTPS", "", "", "h", 443, "/"},
      {"http://h:0/", "http", "", "", "h", 0, "/"},
      {"http://h:abc/", "http", "", "", "h", 0, "/"},
      // A user without a password is not taken.
      {"http://u@h/x", "http", "", "", "h", 80, "/x"},
      {"ftp://u:@h/", "ftp", "u", "", "h", 21, "/"},
      // An at sign after the authority does not change the host.
      {"http://good.example/a@evil.example/x", "http", "", "", "good.example", 80, "/a@evil.example/x"},
      {"http://good.example?q=a@evil.example/", "http", "", "", "good.example?q=a@evil.example", 80, "/"},
      {"http://u:p@good.example/a:b@c", "http", "u", "p", "good.example", 80, "/a:b@c"},
      // Short and long texts.
      {"x:/", "x", "", "", "", 80, "/"},
      {"", "http", "", "", "", 80, "/"},
      {"http://" + long_host + long_path, "http", "", "", long_host, 80, long_path},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    std::string scheme = "junk", user = "junk", password = "junk", host = "junk", path = "junk";
    int port = -7;
    SplitUrl(c.url.c_str(), scheme, user, password, host, path, port);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
  }
}

TEST(SplitUrlTest, AnOversizedPortStaysOutOfRange) {
  std::string scheme, user, password, host, path;
  int port = 0;
  SplitUrl("http://h:99999999999999999999/", scheme, user, password, host, path, port);
  EXPECT_GT(port, 65535);
  SplitUrl("http://h:-80/", scheme, user, password, host, path, port);
  EXPECT_LT(port, 0);
}

}  // namespace
