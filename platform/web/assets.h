// The web console's page and the browser libraries it loads, built into the program: the server
// answers a GET of one of these paths with the body as it is and the content type given here.
#pragma once

#include <string_view>

namespace web {

struct Asset {
    std::string_view path;         // the URL path it is served at
    std::string_view contentType;  // the Content-Type header's value
    std::string_view body;
};

// The asset served at urlPath (exactly: "/", "/app.js", "/vendor/xterm.js", ...), or nullptr.
const Asset* FindAsset(std::string_view urlPath);

}  // namespace web
