// Folder paths on a volume as the block-files page and its jobs build them: names joined
// with "/", "" the root. The page's own, shared by its files.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::block_files {

inline std::string Joined(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

inline std::string ParentOf(std::string_view folder) {
  const auto slash = folder.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(folder.substr(0, slash));
}

}  // namespace quorvex::block_files
