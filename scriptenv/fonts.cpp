#include "fonts.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char default_font_path[] = ".:/ext2fs/root/fonts/truetype:/mnt/fonts/";
constexpr std::array<const char *, 4> font_suffixes{".ttf", ".pfa", ".pfb", ".dfont"};

// Calls fn on each non-empty piece of text between separators, in order,
// until fn returns true.
template <typename Fn>
bool for_each_piece(std::string_view text, char separator, Fn fn) {
  while (!text.empty()) {
    size_t end = text.find(separator);
    std::string_view piece = text.substr(0, end);
    if (!piece.empty() && fn(piece)) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// Formats the candidate into path; a candidate that does not fit is skipped,
// never truncated into another file's name.
bool readable_candidate(char *path, size_t path_size, std::string_view dir, std::string_view name,
                        const char *suffix) {
  int n;
  if (dir.data() == nullptr)
    n = std::snprintf(path, path_size, "%.*s", static_cast<int>(name.size()), name.data());
  else
    n = std::snprintf(path, path_size, "%.*s/%.*s%s", static_cast<int>(dir.size()), dir.data(),
                      static_cast<int>(name.size()), name.data(), suffix);
  // Readable means permitted to read, as the process is: an access check.
  return n >= 0 && static_cast<size_t>(n) < path_size && access(path, R_OK) == 0;
}

bool names_a_path(std::string_view name) {
  return name.find('/') != std::string_view::npos ||
         (name.size() >= 3 && name[1] == ':' && (name[2] == '/' || name[2] == '\\'));
}

}  // namespace

bool davok_find_font(const char *name_list, char *path, size_t path_size) {
  if (name_list == nullptr || path == nullptr || path_size == 0) return false;
  const char *env = std::getenv("GDFONTPATH");
  const std::string_view search_path = env != nullptr ? env : default_font_path;

  bool found = for_each_piece(name_list, ';', [&](std::string_view name) {
    if (names_a_path(name) && readable_candidate(path, path_size, {}, name, ""))
      return true;
    const bool has_suffix = name.find('.') != std::string_view::npos;
    return for_each_piece(search_path, ':', [&](std::string_view dir) {
      if (has_suffix) return readable_candidate(path, path_size, dir, name, "");
      for (const char *suffix : font_suffixes)
        if (readable_candidate(path, path_size, dir, name, suffix)) return true;
      return false;
    });
  });
  if (!found) path[0] = '\0';
  return found;
}
