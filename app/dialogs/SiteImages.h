#pragma once

// The images of the site type and task category lists: icon resources in image-list order.
inline constexpr int kSiteImageIcons[] = {158, 157, 162, 164, 165, 168, 166, 167, 150, 177, 178, 155};
// Every entry of those lists shows this image (icon 155), normal and selected.
inline constexpr int kListEntryImage = 11;
