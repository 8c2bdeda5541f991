#pragma once

#include <cstdint>

#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/sites/RemoteSiteList.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/UploadTaskManager.h"

// The item data of every site tree item. The engine's modules define the values of the items they
// insert (100, 200, 400 to 404, 601, 602, 800 to 804 and the listed-empty mark); the tree adds its own.
// The root, "客户端任务" and "我的共享服务" carry 0.
constexpr uintptr_t NODE_MY_SHARES = 300;
constexpr uintptr_t NODE_SHARE_DIR = 301;
// A shared directory item whose children's sub-directories were listed on its first expansion.
constexpr uintptr_t NODE_SHARE_DIR_EXPANDED = 302;
constexpr uintptr_t NODE_DOWNLOADED_FILES = 500;
constexpr uintptr_t NODE_OPERATION_LOG = 700;

// Images of the tree's image list, in the order the view adds its icons.
enum SiteTreeImage : int {
  SITE_IMAGE_ROOT = 0,       // icon 153
  SITE_IMAGE_TRANSFERS = 1,  // icon 152
  SITE_IMAGE_FILE = 2,       // icon 150, a file
  SITE_IMAGE_SITES = 3,      // icon 151
  SITE_IMAGE_UPLOADS = 4,    // icon 149
  SITE_IMAGE_DIRECTORY = 5,  // icon 155, a folder
  SITE_IMAGE_OTHER = 6,      // icon 156
};

// The icon resources of images 0 to 6.
inline constexpr int kSiteTreeIcons[] = {153, 152, 150, 151, 149, 155, 156};
