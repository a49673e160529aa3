# Build settings: what a community deployment fixes at build time. Each value can be overridden on the
# cmake command line (-DORLEK_CONTENT_SERVER_URL=...). The defaults point at the sample content server
# that scripts/ starts on loopback. One generated header carries them into the C++ code; the interface's
# build reads the same values, so the backend and the page never disagree.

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

set(ORLEK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${ORLEK_GENERATED_DIR}/config/build_settings.hpp @ONLY)

add_library(orlek_config INTERFACE)
target_include_directories(orlek_config INTERFACE ${ORLEK_GENERATED_DIR})
