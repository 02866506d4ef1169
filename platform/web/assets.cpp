#include "platform/web/assets.h"

#include <array>
#include <cstdlib>

namespace web {

// Defined in the source cmake/embed_files.cmake generates from the files named below.
const std::string_view* EmbeddedFile(std::string_view path);

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "text/javascript; charset=utf-8";
constexpr std::string_view kStyle = "text/css; charset=utf-8";

struct Route {
    std::string_view urlPath;
    std::string_view contentType;
    std::string_view file;  // as embedded: its path in the source tree
};

constexpr std::array kRoutes = {
    Route{"/", kHtml, "platform/web/page/index.html"},
    Route{"/app.js", kScript, "platform/web/page/app.js"},
    Route{"/app.css", kStyle, "platform/web/page/app.css"},
    Route{"/vendor/xterm.js", kScript, "third_party/web/xterm/xterm.js"},
    Route{"/vendor/xterm.css", kStyle, "third_party/web/xterm/xterm.css"},
    Route{"/vendor/asciinema-player.js", kScript,
          "third_party/web/asciinema-player/asciinema-player.js"},
    Route{"/vendor/asciinema-player.css", kStyle,
          "third_party/web/asciinema-player/asciinema-player.css"},
};

std::array<Asset, kRoutes.size()> MakeAssets() {
    std::array<Asset, kRoutes.size()> assets;
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
        const std::string_view* body = EmbeddedFile(kRoutes[i].file);
        // The build embeds exactly the files above; a route without its file is a build fault.
        if (body == nullptr) std::abort();
        assets[i] = Asset{kRoutes[i].urlPath, kRoutes[i].contentType, *body};
    }
    return assets;
}

}  // namespace

const Asset* FindAsset(std::string_view urlPath) {
    static const std::array<Asset, kRoutes.size()> assets = MakeAssets();
    for (const Asset& asset : assets) {
        if (asset.path == urlPath) return &asset;
    }
    return nullptr;
}

}  // namespace web
