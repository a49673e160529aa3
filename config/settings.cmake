# Build settings: what a community deployment fixes at build time. Each value can be overridden on the
# cmake command line (-DORLEK_CONTENT_SERVER_URL=...). The defaults point at the sample content server
# that scripts/ starts on loopback. One generated header carries them into the C++ code; the interface's
# build reads the same values, so the backend and the page never disagree.

# The product's identity: its name, and the identifier that names its configuration and data folders.
# The version is the project's (CMakeLists.txt).
set(ORLEK_PRODUCT_NAME "Orlek Game Launcher")
set(ORLEK_IDENTIFIER "com.launcher.orlek")

set(ORLEK_CONTENT_SERVER_URL "http://127.0.0.1:8475" CACHE STRING "content server base URL, no trailing slash")
set(ORLEK_DEFAULT_GTA_SA_PACKAGE_URL "${ORLEK_CONTENT_SERVER_URL}/packages/gta_sa.zip"
    CACHE STRING "game executable package")
set(ORLEK_DEFAULT_OMP_LAUNCHER_PACKAGE_URL "${ORLEK_CONTENT_SERVER_URL}/packages/omp-launcher.zip"
    CACHE STRING "open.mp launcher package")
set(ORLEK_DEFAULT_MP_OPEN_LAUNCHER_URL "${ORLEK_CONTENT_SERVER_URL}/packages/mp.open.launcher.zip"
    CACHE STRING "open.mp client package")
set(ORLEK_GTA_SA_EXE_DIGEST "" CACHE STRING "SHA-256 of the game executable")
set(ORLEK_OMP_LAUNCHER_EXE_DIGEST "" CACHE STRING "SHA-256 of the open.mp launcher executable")
set(ORLEK_MP_OPEN_LAUNCHER_ZIP_DIGEST "" CACHE STRING "SHA-256 of the client package archive")
set(ORLEK_SAMP_DLL_EXPECTED_SIZE "1466368" CACHE STRING "size in bytes of the accepted samp.dll")
set(ORLEK_DISCORD_CLIENT_ID "" CACHE STRING "Discord application id")
set(ORLEK_UPDATER_ENDPOINT "" CACHE STRING "HTTPS address of the release document latest.json")
set(ORLEK_UPDATER_PUBKEY "" CACHE STRING "base64 text of the updater's minisign public key file")
set(ORLEK_RAW_FILE_HOST "raw.githubusercontent.com" CACHE STRING "code host's raw-file host (HTTPS)")
set(ORLEK_FONT_STYLESHEET_HOST "fonts.googleapis.com" CACHE STRING "web-font stylesheet host (HTTPS)")
set(ORLEK_FONT_FILE_HOST "fonts.gstatic.com" CACHE STRING "web-font file host (HTTPS)")
set(ORLEK_WINE_COMMAND "wine" CACHE STRING "program that runs Windows programs")
set(ORLEK_FILE_MANAGER_COMMAND "xdg-open" CACHE STRING "program that opens a folder")

# The interface's own addresses: the link column, the splash photograph, the placeholder-image service
# and the video service's thumbnail host. The defaults need no network to look right: the splash shows
# the page's own background picture, and without a placeholder service the page draws its own.
set(ORLEK_COMMUNITY_HOME_URL "https://orlek.example/" CACHE STRING "the community's account site")
set(ORLEK_COMMUNITY_FORUM_URL "https://forum.orlek.example/" CACHE STRING "the community's forum")
set(ORLEK_COMMUNITY_DISCORD_URL "https://discord.orlek.example/" CACHE STRING "the community's Discord invite")
set(ORLEK_COMMUNITY_TIKTOK_URL "https://tiktok.orlek.example/" CACHE STRING "the community's TikTok page")
set(ORLEK_SPLASH_PHOTO_URL "/background.png" CACHE STRING "splash photograph (a page path or an address)")
set(ORLEK_PLACEHOLDER_IMAGE_URL "" CACHE STRING "placeholder-image service base address, empty for the built-in picture")
set(ORLEK_VIDEO_THUMBNAIL_HOST "img.youtube.com" CACHE STRING "host of the video service's thumbnail images (HTTPS)")

set(ORLEK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${ORLEK_GENERATED_DIR}/config/build_settings.hpp @ONLY)

add_library(orlek_config INTERFACE)
target_include_directories(orlek_config INTERFACE ${ORLEK_GENERATED_DIR})

# --- Application configuration -------------------------------------------------------------------------
# The kind of installer the program is packaged in, which the self-updater reads to pick its artefact.
set(ORLEK_INSTALLER_KIND "MSI" CACHE STRING "installer kind recorded for the self-updater")

# The content server's origin, split for the page's HTTP scope and the content-security policy.
if(NOT ORLEK_CONTENT_SERVER_URL MATCHES "^(https?)://([^/:@?#]+)(:([0-9]+))?$")
  message(FATAL_ERROR "ORLEK_CONTENT_SERVER_URL must be http(s)://host[:port] without a path or a trailing "
                      "slash, not '${ORLEK_CONTENT_SERVER_URL}'")
endif()
set(ORLEK_CONTENT_SERVER_SCHEME "${CMAKE_MATCH_1}")
string(TOLOWER "${CMAKE_MATCH_2}" ORLEK_CONTENT_SERVER_HOST)
set(ORLEK_CONTENT_SERVER_PORT "${CMAKE_MATCH_4}")
if(ORLEK_CONTENT_SERVER_PORT STREQUAL "")
  if(ORLEK_CONTENT_SERVER_SCHEME STREQUAL "https")
    set(ORLEK_CONTENT_SERVER_PORT 443)
  else()
    set(ORLEK_CONTENT_SERVER_PORT 80)
  endif()
endif()

# The page's content-security policy. Images may come from any HTTPS address (the manifest names them),
# the content server, and the interface's own image settings, which may be plain HTTP.
set(ORLEK_IMAGE_SOURCES "'self' data: https: ${ORLEK_CONTENT_SERVER_URL}")
foreach(image_url IN ITEMS "${ORLEK_SPLASH_PHOTO_URL}" "${ORLEK_PLACEHOLDER_IMAGE_URL}"
                           "https://${ORLEK_VIDEO_THUMBNAIL_HOST}")
  if(image_url MATCHES "^(https?://[^/?#]+)")
    string(FIND " ${ORLEK_IMAGE_SOURCES} " " ${CMAKE_MATCH_1} " known)
    if(known EQUAL -1)
      string(APPEND ORLEK_IMAGE_SOURCES " ${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
set(ORLEK_CONTENT_SECURITY_POLICY
    "default-src 'self'; style-src 'self' https://${ORLEK_FONT_STYLESHEET_HOST}; font-src 'self' https://${ORLEK_FONT_FILE_HOST}; img-src ${ORLEK_IMAGE_SOURCES}; media-src 'self' https: ${ORLEK_CONTENT_SERVER_URL}; connect-src 'self' ${ORLEK_CONTENT_SERVER_URL}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/application.hpp.in
               ${ORLEK_GENERATED_DIR}/config/application.hpp @ONLY)

# --- The interface's build -----------------------------------------------------------------------------
# The same settings reach the page as Vite's environment (import.meta.env.VITE_*).
set(ORLEK_UI_ENV_DIR ${ORLEK_GENERATED_DIR}/ui-env)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ui.env.in ${ORLEK_UI_ENV_DIR}/.env @ONLY)

# Vite builds the interface into this build folder, so build folders never share an output.
set(ORLEK_UI_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../ui)
cmake_path(NORMAL_PATH ORLEK_UI_SOURCE_DIR)
set(ORLEK_UI_DIST_DIR ${CMAKE_BINARY_DIR}/ui-dist)
find_program(ORLEK_NPM npm)
# Globbed so that a later `npm ci` (which writes this file) makes CMake look again.
file(GLOB ORLEK_UI_INSTALLED CONFIGURE_DEPENDS ${ORLEK_UI_SOURCE_DIR}/node_modules/.package-lock.json)
file(GLOB_RECURSE ORLEK_UI_SOURCES CONFIGURE_DEPENDS ${ORLEK_UI_SOURCE_DIR}/src/* ${ORLEK_UI_SOURCE_DIR}/public/*)
list(FILTER ORLEK_UI_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
set(ORLEK_UI_BUILDABLE OFF)
if(ORLEK_NPM AND ORLEK_UI_INSTALLED)
  set(ORLEK_UI_BUILDABLE ON)
  add_custom_command(
    OUTPUT ${ORLEK_UI_DIST_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORLEK_UI_DIST_DIR}
    COMMAND ${CMAKE_COMMAND} -E env ORLEK_UI_ENV_DIR=${ORLEK_UI_ENV_DIR} ORLEK_UI_DIST_DIR=${ORLEK_UI_DIST_DIR}
            ${ORLEK_NPM} run --silent build
    WORKING_DIRECTORY ${ORLEK_UI_SOURCE_DIR}
    DEPENDS ${ORLEK_UI_SOURCES} ${ORLEK_UI_SOURCE_DIR}/index.html ${ORLEK_UI_SOURCE_DIR}/vite.config.ts
            ${ORLEK_UI_SOURCE_DIR}/package-lock.json ${ORLEK_UI_ENV_DIR}/.env
    COMMENT "Building the interface with Vite"
    VERBATIM)
  set(ORLEK_UI_ASSET_INPUT ${ORLEK_UI_DIST_DIR}/index.html)
else()
  message(WARNING "The interface's packages are not installed (run scripts/setup): the launcher embeds a "
                  "page that says so instead of the interface.")
  set(ORLEK_UI_ASSET_INPUT "")
endif()

# The embedded asset table: every file of the interface's build, brotli-compressed by a small build tool.
add_executable(orlek-embed-assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(orlek-embed-assets PRIVATE PkgConfig::BROTLI)
target_compile_options(orlek-embed-assets PRIVATE -Wall -Wextra -Werror)

set(ORLEK_WINDOW_ICON ${CMAKE_CURRENT_LIST_DIR}/icons/icon.png)
set(ORLEK_ASSET_TABLE_SOURCE ${ORLEK_GENERATED_DIR}/ui_assets.cpp)
add_custom_command(
  OUTPUT ${ORLEK_ASSET_TABLE_SOURCE}
  COMMAND orlek-embed-assets "${ORLEK_UI_DIST_DIR}" ${ORLEK_WINDOW_ICON} ${ORLEK_ASSET_TABLE_SOURCE}
          $<IF:$<BOOL:${ORLEK_UI_BUILDABLE}>,built,placeholder>
  DEPENDS orlek-embed-assets ${ORLEK_UI_ASSET_INPUT} ${ORLEK_WINDOW_ICON}
  COMMENT "Compressing the interface into the asset table"
  VERBATIM)
add_library(orlek_ui_assets STATIC ${ORLEK_ASSET_TABLE_SOURCE})
target_include_directories(orlek_ui_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
