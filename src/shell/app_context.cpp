#include "shell/app_context.h"

namespace velmor::shell {
namespace {

// The default window icon: a violet rounded square with a white "V",
// drawn at compile time so the binary carries just the 1,024 bytes.
constexpr IconPixels draw_icon() {
  IconPixels px{};
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      uint8_t* p = &px[(y * ICON_SIZE + x) * 4];
      // Corners cut off at a radius of about two pixels.
      int cx = x < 2 ? 2 - x : (x > 13 ? x - 13 : 0);
      int cy = y < 2 ? 2 - y : (y > 13 ? y - 13 : 0);
      if (cx * cx + cy * cy > 4) continue;  // transparent
      // The two strokes of the "V" from (3,3) and (12,3) to (7.5,12).
      int twice = 2 * x;
      int left = 6 + (y - 3);    // twice the x of the left stroke's centre
      int right = 24 - (y - 3);  // twice the x of the right stroke's centre
      bool stroke =
          y >= 3 && y <= 12 &&
          ((twice >= left - 2 && twice <= left + 2) || (twice >= right - 2 && twice <= right + 2));
      p[0] = stroke ? 255 : 109;
      p[1] = stroke ? 255 : 40;
      p[2] = stroke ? 255 : 217;
      p[3] = 255;
    }
  }
  return px;
}

constexpr IconPixels DEFAULT_ICON = draw_icon();

bool matches(std::string_view pattern, std::string_view url) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return url.substr(0, pattern.size()) == pattern;
  }
  return url == pattern;
}

}  // namespace

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

bool AppContext::permits(std::string_view window, std::string_view operation,
                         std::optional<std::string_view> url) const {
  for (const auto& grant : permissions) {
    if (grant.window != window || grant.operation != operation) continue;
    if (!url) return true;
    for (const auto& pattern : grant.url_patterns) {
      if (matches(pattern, *url)) return true;
    }
  }
  return false;
}

AppContext generated_context() {
  AppContext ctx;
  ctx.identity = {"velmor-local", VELMOR_VERSION, "com.ambertide.velmorlocal"};
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "velmor-local";
  main.width = 800;
  main.height = 600;
  ctx.windows.push_back(std::move(main));
  // The only facility of the shell the page can reach is the link opener,
  // and only for web, mail and telephone addresses.
  ctx.permissions.push_back(
      Grant{"main", std::string(OPEN_URL), {"mailto:*", "tel:*", "http://*", "https://*"}});
  ctx.default_icon = &DEFAULT_ICON;
  ctx.assets = &embedded_assets();
  return ctx;
}

}  // namespace velmor::shell
