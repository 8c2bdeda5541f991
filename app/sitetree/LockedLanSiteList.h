#pragma once

#include "transfer/sites/LanSiteList.h"

// The program's one list of LAN sites, used on the UI thread only.
class CLockedLanSiteList : public CLanSiteList {
 public:
  CLockedLanSiteList() = default;
  ~CLockedLanSiteList() override = default;

  // Created on first use, destroyed at process exit; a use after that throws std::logic_error
  // "Dead Reference Detected".
  static CLockedLanSiteList& Instance();
};
