// The page and its own script and style sheet, built into the program.
#ifndef ENVMON_PUBLISHER_WEB_ASSETS_H_
#define ENVMON_PUBLISHER_WEB_ASSETS_H_

#include <string_view>

namespace publisher {

extern const std::string_view kIndexHtml;
extern const std::string_view kEnvmonJs;
extern const std::string_view kEnvmonCss;

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_WEB_ASSETS_H_
