#include "app/toolkit/Language.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <wx/intl.h>
#include <wx/translation.h>

namespace {

constexpr char kLanguage[] = "zh_CN";

}  // namespace

void UseChineseInterface() {
  // gettext ignores LANGUAGE while the messages locale is "C" or "POSIX"; C.UTF-8 keeps the system's
  // behaviour otherwise and lets the catalogs be chosen.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  }
  setenv("LANGUAGE", kLanguage, 1);

  auto* translations = new wxTranslations;
  translations->SetLanguage(kLanguage);
  translations->AddStdCatalog();
  wxTranslations::Set(translations);
}
