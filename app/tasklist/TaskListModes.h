#pragma once

#include <array>
#include <vector>

// One column of the task list; every column is left-aligned.
struct TaskListColumnSpec {
  const char16_t* title;
  int width;         // pixels
  int header_image;  // image of the row image list shown in the header; -1: none
};

// Which image list gives the rows their small images.
enum class TaskListImages { Rows, FileIcons };

// The columns of a list mode, in order; none for a mode outside 1 to 7.
const std::vector<TaskListColumnSpec>& ColumnsForMode(int mode);
// The small images of a list mode: the file icons in modes 3 and 4, else the row images.
TaskListImages ImagesForMode(int mode);
bool IsListMode(int mode);

// The icon resources of the row image list, image 0 to 10: the task state icons, then the log's
// information and error icons.
inline constexpr std::array<int, 11> kRowImageIcons = {158, 157, 162, 164, 165, 168, 166, 167, 150, 177, 178};
// The log row image of kind 0 is this plus the kind.
inline constexpr int kLogFirstImage = 9;
