// The web console's built-in files: each route serves its file from the tree, byte for byte,
// under the content type a browser needs to run or apply it (the server sends nosniff).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/web/assets.h"

namespace {

std::string ReadTreeFile(const std::string& path) {
    std::ifstream in(std::string(DOOR_SOURCE_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WebAssets, EveryRouteServesItsFileWithItsType) {
    struct {
        const char* urlPath;
        const char* file;
        const char* contentType;
    } routes[] = {
        {"/", "platform/web/page/index.html", "text/html; charset=utf-8"},
        {"/app.js", "platform/web/page/app.js", "text/javascript; charset=utf-8"},
        {"/app.css", "platform/web/page/app.css", "text/css; charset=utf-8"},
        {"/vendor/xterm.js", "third_party/web/xterm/xterm.js", "text/javascript; charset=utf-8"},
        {"/vendor/xterm.css", "third_party/web/xterm/xterm.css", "text/css; charset=utf-8"},
        {"/vendor/asciinema-player.js", "third_party/web/asciinema-player/asciinema-player.js",
         "text/javascript; charset=utf-8"},
        {"/vendor/asciinema-player.css", "third_party/web/asciinema-player/asciinema-player.css",
         "text/css; charset=utf-8"},
    };
    for (const auto& r : routes) {
        const web::Asset* asset = web::FindAsset(r.urlPath);
        ASSERT_NE(asset, nullptr) << r.urlPath;
        EXPECT_EQ(asset->path, r.urlPath);
        EXPECT_EQ(asset->contentType, r.contentType) << r.urlPath;
        EXPECT_FALSE(asset->body.empty()) << r.urlPath;
        // Compared whole: a cut, a lost NUL or a changed byte anywhere shows.
        EXPECT_TRUE(asset->body == ReadTreeFile(r.file)) << r.urlPath << " differs from " << r.file;
    }
}

TEST(WebAssets, OnlyTheExactPathsAreRoutes) {
    // A file's own name, a prefix, a longer path, another case or a query is not a route: the
    // server answers those 404 rather than guess.
    const std::string_view notRoutes[] = {"",
                                          "/index.html",
                                          "/app",
                                          "/app.js/",
                                          "/app.jsx",
                                          "/APP.JS",
                                          "/app.js?v=1",
                                          "/vendor",
                                          "/vendor/",
                                          "/vendor/xterm",
                                          "/xterm.js",
                                          "vendor/xterm.js",
                                          "//app.js",
                                          "/platform/web/page/app.js",
                                          "platform/web/page/index.html",
                                          std::string_view("/app.js\0", 8)};
    for (std::string_view urlPath : notRoutes)
        EXPECT_EQ(web::FindAsset(urlPath), nullptr) << urlPath;
}

}  // namespace
